/*
 * Drives a SerialComm over a real terminal line made from a pseudo-terminal and checks both ends:
 * what the component reports to its caller and what appears on the line. Before each test init()
 * creates the terminal pair and points VEK_COM1 at its slave side, so port 1 of a component leads
 * there, while the test plays the wheel through the master descriptor. Tests that need a working
 * port get it from openComm(), write arrivals with sendToPort() and collect output with
 * fromPort(). Arrivals and losses are announced by signals from the event loop, so tests wait with
 * QTRY macros where the loop must run and use plain comparisons where it must not have run yet.
 */
#include "NoAccess.h"
#include "Pty.h"
#include "TestMain.h"
#include "link/CommError.h"
#include "link/DeviceIdentity.h"
#include "link/PortDevices.h"
#include "link/Protocol.h"
#include "link/SerialComm.h"

#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The number of the CommError that the call raises, 0 if it raises none.
template <typename Call> int errorNumber(Call call) {
    try {
        call();
    } catch (const CommError& error) {
        return error.number();
    }
    // Zero stands for success here, so a test can compare one number for both outcomes. An
    // exception of another type is not caught and fails the test.
    return 0;
}

// Runs the call anew, so a test that wants both number and text makes the same refused call twice;
// the refusal must therefore be repeatable. Empty if nothing is raised.
template <typename Call> QString errorText(Call call) {
    try {
        call();
    } catch (const CommError& error) {
        return error.description();
    }
    return {};
}

// User plus system time of the whole process, all threads included. Only the difference between
// two calls is of use: 0.02 s more after a wait of 1 s means the process slept through nearly all
// of it.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Bytes 0 to 255 in ascending order, the zero byte included, so the length has to come from the
// array and not from a terminator.
QByteArray allByteValues() {
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes.append(char(b));
    return bytes;
}

// The text counterpart of allByteValues(): the character at index i has code i, so the two compare
// equal only under a one-to-one mapping in both directions.
QString allByteChars() {
    QString text;
    for (int b = 0; b < 256; ++b)
        text.append(QChar(b));
    return text;
}

} // namespace

class TestSerialComm : public QObject {
    Q_OBJECT

private:
    // The test holds the master side, the component under test opens the slave side by its path.
    // Replaced for each test and data row, so line settings and unread bytes don't carry over.
    std::unique_ptr<Pty> m_pty;
    QByteArray m_fromPort; // what the wheel side has read so far

    // Port 1 (the pseudo-terminal) opened; null, with the reason logged, if that fails.
    std::unique_ptr<SerialComm> openComm(const QString& settings = protocol::LineSettings) {
        // The settings are given before the port opens, so the line starts with them. A CommError
        // becomes a null pointer because QVERIFY can't be used in a function that returns a value;
        // callers check the pointer themselves.
        auto comm = std::make_unique<SerialComm>();
        try {
            comm->setCommPort(1);
            comm->setSettings(settings);
            comm->setPortOpen(true);
        } catch (const CommError& error) {
            qWarning("%d %s", error.number(), qPrintable(error.description()));
            return nullptr;
        }
        return comm;
    }

    // One write without a retry: true only if the terminal took everything at once, which suits
    // the short arrivals used here. A partial write or an error gives false.
    bool sendToPort(const QByteArray& bytes) {
        return ::write(m_pty->masterFd(), bytes.constData(), bytes.size()) == bytes.size();
    }

    // Everything the port has sent up to now, accumulated over calls.
    QByteArray fromPort() {
        // Reads until a read yields nothing or fails; with a blocking descriptor that last read
        // would wait. Keeping the earlier pieces makes the call fit for QTRY_COMPARE, which
        // evaluates it repeatedly: if "WFI" comes first and "LTR" later, the second call returns
        // "WFILTR".
        char chunk[512];
        ssize_t n = 0;
        while ((n = ::read(m_pty->masterFd(), chunk, sizeof chunk)) > 0)
            m_fromPort.append(chunk, n);
        return m_fromPort;
    }

    // Asks through the master descriptor, which on this platform shows the settings that the
    // component made on the slave side. No second open of the slave is needed.
    termios lineState() const {
        termios tio{};
        tcgetattr(m_pty->masterFd(), &tio);
        return tio;
    }

private slots:
    // Runs before each test function and each data row. The variable has to be set before a
    // component selects port 1, since that is how the number finds its device.
    void init() {
        m_pty = std::make_unique<Pty>();
        QVERIFY2(m_pty->isOpen(), qPrintable(m_pty->errorString()));
        qputenv("VEK_COM1", QFile::encodeName(m_pty->slavePath()));
        m_fromPort.clear();
    }

    // Runs after failed tests too. The components are local to the test functions and so are
    // already destroyed when the terminal goes away here.
    void cleanup() {
        m_pty.reset();
        qunsetenv("VEK_COM1");
    }

    // One step per arrival: the threshold is set, then the bytes arrive. The receive
    // handler reads input() on every event, as the controller does.
    void receiveEvents_data() {
        // thresholds and arrivals run in parallel, one entry per step. deliveries has one entry
        // per expected event, so it may be shorter, and leftOver is what input() still returns at
        // the end.
        QTest::addColumn<QList<int>>("thresholds");
        QTest::addColumn<QStringList>("arrivals");
        QTest::addColumn<QStringList>("deliveries");
        QTest::addColumn<QString>("leftOver");

        // Five names of 8 characters make exactly 40, the threshold used in the rows below.
        const QString block = QStringLiteral("FILTER 1FILTER 2FILTER 3FILTER 4FILTER 5");
        QTest::newRow("threshold 1: an event per arrival")
            << QList<int>{1, 1, 1} << QStringList{"*", "3", "ER12"} << QStringList{"*", "3", "ER12"}
            << QString();
        // The held count goes 10, 35, 43. The first two stay below 40; the third passes it and
        // raises a single event, and input() then returns all 43 characters, not just the first
        // 40.
        QTest::newRow("threshold 40: one event once 40 are held")
            << QList<int>{40, 40, 40}
            << QStringList{block.left(10), block.mid(10, 25), block.mid(35) + "\r\n!"}
            << QStringList{block + "\r\n!"} << QString();
        QTest::newRow("threshold 40: exactly 40")
            << QList<int>{40, 40} << QStringList{block.left(30), block.mid(30)}
            << QStringList{block} << QString();
        // Ten characters are already held when the threshold drops to 1. That alone raises
        // nothing; the next byte makes it 11 and one event delivers them together.
        QTest::newRow("threshold lowered: applies to the next arrival")
            << QList<int>{40, 1} << QStringList{"0123456789", "*"} << QStringList{"0123456789*"}
            << QString();
        QTest::newRow("threshold raised: holds back the next arrival")
            << QList<int>{1, 40, 40} << QStringList{"A", block.left(20), block.mid(20)}
            << QStringList{"A", block} << QString();
        // Zero turns events off without discarding anything, so both bytes remain for the read
        // after the loop.
        QTest::newRow("threshold 0: no event, input still returns it")
            << QList<int>{0, 0} << QStringList{"*", "3"} << QStringList{} << QStringLiteral("*3");
    }

    void receiveEvents() {
        QFETCH(QList<int>, thresholds);
        QFETCH(QStringList, arrivals);
        QFETCH(QStringList, deliveries);
        QFETCH(QString, leftOver);

        auto comm = openComm();
        QVERIFY(comm);
        QStringList delivered;
        QList<int> kinds;
        // Reading inside the handler empties the buffer, so the count towards the threshold starts
        // again from nothing for the next arrival.
        connect(comm.get(), &SerialLink::onComm, this, [&] {
            kinds << comm->commEvent();
            delivered << comm->input();
        });
        // The device's own signal tells when bytes have been taken in, so that an arrival
        // that must raise nothing is known to have happened.
        auto* device = comm->findChild<QSerialPort*>();
        QVERIFY(device);
        QSignalSpy taken(device, &QSerialPort::readyRead);

        for (qsizetype i = 0; i < arrivals.size(); ++i) {
            // Changing the threshold must not raise an event by itself, even when the characters
            // already held would satisfy the new value.
            const qsizetype eventsBefore = kinds.size();
            comm->setRThreshold(thresholds[i]);
            QCOMPARE(kinds.size(), eventsBefore);
            // Noted before the write so that the arrival can't slip past the count. Waiting for
            // each one also keeps steps apart: "*" and "3" written back to back could be read
            // together as "*3" and give one event instead of two.
            const qsizetype takenBefore = taken.size();
            QVERIFY(sendToPort(arrivals[i].toLatin1()));
            QTRY_VERIFY(taken.size() > takenBefore);
        }
        QCOMPARE(delivered, deliveries);
        QCOMPARE(kinds, QList<int>(deliveries.size(), SerialLink::EventReceive));
        // The first read returns what no event delivered, the second shows that reading removed
        // it.
        QCOMPARE(comm->input(), leftOver);
        QCOMPARE(comm->input(), QString());
    }

    // The pieces are joined, so it doesn't matter how many events the 256 bytes are split over.
    // The set includes control characters that a terminal in line mode would interpret, swallow or
    // translate, so this also needs the line to be in raw mode.
    void receivedBytesMapToCharsOneToOne() {
        auto comm = openComm();
        QVERIFY(comm);
        comm->setRThreshold(1);
        QString received;
        connect(comm.get(), &SerialLink::onComm, this, [&] { received += comm->input(); });
        QVERIFY(sendToPort(allByteValues()));
        QTRY_COMPARE(received, allByteChars());
    }

    void outputSendsExactBytes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");

        QTest::newRow("command ending in a blank")
            << QStringLiteral("WHOME ") << QByteArray("WHOME ");
        QTest::newRow("goto command") << QStringLiteral("WGOTO3") << QByteArray("WGOTO3");
        QTest::newRow("name-load message")
            << QStringLiteral("*FILTER 1FILTER 2FILTER 3FILTER 4FILTER 5\r\n")
            << QByteArray("*FILTER 1FILTER 2FILTER 3FILTER 4FILTER 5\r\n");
        // U+03A9 and U+20AC don't fit in a byte and each become one question mark. The length
        // stays 4, so the characters after them keep their place.
        QTest::newRow("character beyond one byte")
            << QStringLiteral("W\u03A9\u20ACX") << QByteArray("W??X");
        QTest::newRow("every byte value") << allByteChars() << allByteValues();
    }

    void outputSendsExactBytes() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);

        auto comm = openComm();
        QVERIFY(comm);
        comm->output(text);
        QTRY_COMPARE(fromPort(), bytes);
    }

    // A pseudo-terminal keeps speed and stop bits but runs 8 bits without parity only, so
    // the other fields are checked as text the component takes.
    void settingsReachTheLine_data() {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<speed_t>("speed");
        QTest::addColumn<bool>("twoStopBits");

        QTest::newRow("wheel line") << "19200,N,8,1" << speed_t(B19200) << false;
        QTest::newRow("two stop bits") << "9600,N,8,2" << speed_t(B9600) << true;
        QTest::newRow("lower-case parity letter") << "1200,n,8,1" << speed_t(B1200) << false;
    }

    // Set before opening, and again on an open port that runs other settings.
    void settingsReachTheLine() {
        QFETCH(QString, settings);
        QFETCH(speed_t, speed);
        QFETCH(bool, twoStopBits);

        // A failing QCOMPARE in here leaves only the lambda; the failure is still recorded for the
        // test. Hardware flow control must be off in every row, since no settings text asks for
        // it.
        const auto check = [&] {
            const termios tio = lineState();
            QCOMPARE(cfgetospeed(&tio), speed);
            QCOMPARE(bool(tio.c_cflag & CSTOPB), twoStopBits);
            QCOMPARE(tio.c_cflag & CRTSCTS, tcflag_t(0));
        };
        auto comm = openComm(settings);
        QVERIFY(comm);
        QCOMPARE(comm->settings(), settings);
        check();
        // Closes the port first. While this component held the device, the next open would be
        // refused as busy.
        comm = nullptr;

        // No row uses 300, so the speed found afterwards can only come from setSettings() on the
        // open port.
        comm = openComm(QStringLiteral("300,N,8,1"));
        QVERIFY(comm);
        comm->setSettings(settings);
        QCOMPARE(comm->settings(), settings);
        check();
    }

    void takesSettingsText_data() {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<bool>("ptyTakesThem"); // a pseudo-terminal refuses some parities

        QTest::newRow("9600,E,7,1") << "9600,E,7,1" << false;
        QTest::newRow("9600,o,8,1") << "9600,o,8,1" << true;
        QTest::newRow("9600,M,5,2") << "9600,M,5,2" << true;
        QTest::newRow("9600,S,6,1") << "9600,S,6,1" << false;
        QTest::newRow("19200,N,8,1.5") << "19200,N,8,1.5" << true;
        QTest::newRow("blanks around") << " 19200 , N , 8 , 1 " << true;
    }

    // What a pseudo-terminal can hold of them reaches the line: the speed and the stop bits.
    void takesSettingsText() {
        QFETCH(QString, settings);
        QFETCH(bool, ptyTakesThem);

        // Tried on a closed component first, which needs nothing from the terminal. The text must
        // come back exactly as given, surrounding blanks included, and not in a normalised form.
        SerialComm comm;
        QCOMPARE(errorNumber([&] { comm.setSettings(settings); }), 0);
        QCOMPARE(comm.settings(), settings);
        if (!ptyTakesThem)
            return;
        auto open = openComm(settings);
        QVERIFY(open);
        const termios tio = lineState();
        // The rows use two speeds only, so looking for "19200" tells them apart. Only a text that
        // ends in 2 expects the two-stop-bit flag: "9600,M,5,2" sets it, while "19200,N,8,1.5"
        // must leave it clear.
        QCOMPARE(cfgetospeed(&tio), speed_t(settings.contains(u"19200") ? B19200 : B9600));
        QCOMPARE(bool(tio.c_cflag & CSTOPB), settings.trimmed().endsWith(u'2'));
    }

    void refusesBadSettings_data() {
        QTest::addColumn<QString>("settings");

        // The texts break one rule each: the number of fields, a speed that is a positive number,
        // a single known parity letter, the range of data bits, the stop bits, and the comma as
        // separator. The empty text gets a row name of its own.
        for (const char* text : {"", "19200", "19200,N,8", "19200,N,8,1,1", "fast,N,8,1", "0,N,8,1",
                                 "-9600,N,8,1", "19200,X,8,1", "19200,NO,8,1", "19200,N,9,1",
                                 "19200,N,4,1", "19200,N,8,3", "19200;N;8;1"})
            QTest::newRow(*text ? text : "empty") << QString::fromLatin1(text);
    }

    void refusesBadSettings() {
        QFETCH(QString, settings);

        SerialComm closed;
        // A refusal must leave the previous settings in force: the defaults of a new component
        // here, and below the ones the open port was given.
        QCOMPARE(errorNumber([&] { closed.setSettings(settings); }), commerror::BadSettings);
        QCOMPARE(closed.settings(), QStringLiteral("9600,N,8,1"));

        auto open = openComm();
        QVERIFY(open);
        QCOMPARE(errorNumber([&] { open->setSettings(settings); }), commerror::BadSettings);
        QCOMPARE(open->settings(), QString(protocol::LineSettings));
        QVERIFY(open->portOpen());
        // Nothing of a refused text reached the line, not even the parts that made sense.
        const termios tio = lineState();
        QCOMPARE(cfgetospeed(&tio), speed_t(B19200));
        QVERIFY(!(tio.c_cflag & (CSTOPB | CRTSCTS)));
    }

    // The reason comes first, then what there is and how to map a device to the number.
    void invalidPortNumbers_data() {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("mapping");

        QTest::newRow("zero") << 0 << QString() << "Port numbers start at 1; 0 names no port."
                              << "--port 1=PATH";
        QTest::newRow("negative") << -3 << QString() << "Port numbers start at 1; -3 names no port."
                                  << "--port 1=PATH";
        QTest::newRow("device not present")
            << 7 << QStringLiteral("/nonexistent/vek-tty")
            << "Port 7 is /nonexistent/vek-tty, which does not exist."
            << "--port 7=PATH";
    }

    void invalidPortNumbers() {
        QFETCH(int, port);
        QFETCH(QString, device);
        QFETCH(QString, reason);
        QFETCH(QString, mapping);

        // Gives "VEK_COM7" for port 7. The rows without a device leave the variable unset, because
        // their numbers are refused for being below 1.
        const QByteArray variable = "VEK_COM" + QByteArray::number(port);
        if (!device.isEmpty())
            qputenv(variable.constData(), QFile::encodeName(device));
        SerialComm comm;
        const auto select = [&] { comm.setCommPort(port); };
        QCOMPARE(errorNumber(select), commerror::InvalidPort);
        // The message is three paragraphs parted by double carriage returns: the reason, the
        // devices found, and how to map one.
        const QStringList paragraphs = errorText(select).split(QStringLiteral("\r\r"));
        QCOMPARE(paragraphs.size(), 3);
        QCOMPARE(paragraphs[0], reason);
        // What is attached depends on the machine that runs the test, so both forms of this
        // paragraph are accepted.
        QVERIFY2(paragraphs[1].startsWith(QStringLiteral("Serial devices found")) ||
                     paragraphs[1] ==
                         QStringLiteral("No serial devices were found on this machine."),
                 qPrintable(paragraphs[1]));
        QVERIFY2(paragraphs[2].contains(mapping), qPrintable(paragraphs[2]));
        // The refused number was not taken over: the component still has its initial port 1.
        QCOMPARE(comm.commPort(), 1);
        // cleanup() removes only the variable of port 1, so this one has to be removed here or it
        // would reach later tests.
        qunsetenv(variable.constData());
    }

    // The port is selected while its device exists, then the variable is pointed at a missing
    // path. Opening must look the device up again and not rely on the check made at selection.
    void deviceGoneBeforeOpenIsInvalidPort() {
        SerialComm comm;
        comm.setCommPort(1);
        qputenv("VEK_COM1", "/nonexistent/vek-tty");
        QCOMPARE(errorNumber([&] { comm.setPortOpen(true); }), commerror::InvalidPort);
        QVERIFY(!comm.portOpen());
    }

    void refusedOpens_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("error");

        QTest::newRow("device held by another component") << "held" << commerror::PortBusy;
        QTest::newRow("port opened twice") << "twice" << commerror::PortBusy;
        QTest::newRow("port changed while open") << "change" << commerror::PortBusy;
        QTest::newRow("no permission for the device") << "forbidden" << commerror::InvalidPort;
    }

    void refusedOpens() {
        QFETCH(QString, situation);
        QFETCH(int, error);

        std::unique_ptr<SerialComm> holder;
        // The other three situations need a port that is already open. Without permission, the
        // device itself has to be the only reason for the refusal.
        if (situation != u"forbidden") {
            holder = openComm();
            QVERIFY(holder);
        }
        SerialComm second;
        // Selecting a port that another component holds is allowed; the conflict shows only when
        // it is opened.
        second.setCommPort(1);
        int raised = 0;
        if (situation == u"held") {
            raised = errorNumber([&] { second.setPortOpen(true); });
        } else if (situation == u"twice") {
            raised = errorNumber([&] { holder->setPortOpen(true); });
        } else if (situation == u"change") {
            // Even the number already in use is refused while the port is open.
            raised = errorNumber([&] { holder->setCommPort(1); });
        } else {
            // Lives to the end of this branch, so that both attempts to open, the one for the
            // number and the one for the text, are made without access.
            const NoAccess noAccess(m_pty->slavePath());
            raised = errorNumber([&] { second.setPortOpen(true); });
            // Says why, and names the group that owns the device.
            const QString text = errorText([&] { second.setPortOpen(true); });
            QVERIFY2(text.startsWith(QStringLiteral("Port 1 is %1, which you may not open: "
                                                    "permission denied.")
                                         .arg(m_pty->slavePath())),
                     qPrintable(text));
            const QString group = portdevices::ownerGroup(m_pty->slavePath());
            QVERIFY(!group.isEmpty());
            QVERIFY2(text.contains(QStringLiteral("group \"%1\"").arg(group)), qPrintable(text));
        }
        QCOMPARE(raised, error);
        QVERIFY(!second.portOpen());
        if (holder) {
            // The refusal leaves the holder's port working.
            holder->output(QStringLiteral("WFILTR"));
            QTRY_COMPARE(fromPort(), QByteArray("WFILTR"));
        }
    }

    void closedPortRefusesOutput() {
        SerialComm comm;
        QCOMPARE(errorNumber([&] { comm.output(QStringLiteral("WSMODE")); }),
                 commerror::PortNotOpen);
        QCOMPARE(errorText([&] { comm.output(QStringLiteral("WSMODE")); }),
                 QStringLiteral("Operation valid only when the port is open"));

        // A port that was open and closed again must behave like one never opened. Closing it a
        // second time is no error.
        comm.setCommPort(1);
        comm.setPortOpen(true);
        comm.setPortOpen(false);
        QCOMPARE(errorNumber([&] { comm.setPortOpen(false); }), 0);
        QCOMPARE(errorNumber([&] { comm.output(QStringLiteral("WEXITS")); }),
                 commerror::PortNotOpen);
        // Draining a closed port raises nothing, as an exception would fail the test, and puts
        // nothing on the line.
        comm.drainOutput(1s);
        QCOMPARE(fromPort(), QByteArray());
    }

    // The bytes of a command are on the line when output() returns: the wheel side sees them
    // with no pass of the event loop in between.
    void outputReachesTheLineAtOnce() {
        auto comm = openComm();
        QVERIFY(comm);
        comm->output(QStringLiteral("WGOTO3"));
        // poll() waits in the kernel, up to 2 s at a time, without running Qt's event loop.
        // QTRY_COMPARE would run the loop and so hide a write that was merely queued. The 6 is the
        // length of the command.
        pollfd wheel{m_pty->masterFd(), POLLIN, 0};
        QByteArray seen;
        while (seen.size() < 6 && ::poll(&wheel, 1, 2000) > 0)
            seen = fromPort();
        QCOMPARE(seen, QByteArray("WGOTO3"));
    }

    // A device that went away is found by the write of a command, but reported from the event
    // loop afterwards, never from inside the command.
    void failedWriteIsReportedFromTheEventLoop() {
        auto comm = openComm();
        QVERIFY(comm);
        QSignalSpy lost(comm.get(), &SerialComm::deviceLost);
        // The master goes before the command is written, so the write itself meets the lost
        // device.
        m_pty->closeMaster();
        comm->output(QStringLiteral("WFILTR"));
        // No event loop pass has happened since the write, so a count above zero would mean the
        // signal came from within output(). The QTRY below then runs the loop and lets it out.
        QCOMPARE(lost.size(), 0);
        QTRY_COMPARE(lost.size(), 1);
        QVERIFY(!comm->portOpen());
    }

    // drainOutput() puts what the device could not take yet on the line without the event
    // loop, and what arrives meanwhile is announced from the event loop afterwards.
    void drainOutputSendsWithoutEventLoop() {
        auto comm = openComm();
        QVERIFY(comm);
        comm->setRThreshold(1);
        QSignalSpy events(comm.get(), &SerialLink::onComm);
        // The loop doesn't run between here and the end of the drain, so this byte arrives
        // unannounced while the output is being sent.
        QVERIFY(sendToPort("*"));
        comm->output(QStringLiteral("WEXITS"));
        comm->drainOutput(5s);
        // A plain comparison on purpose: the bytes must be there when drainOutput() returns. Its 5
        // s are an upper limit, not a wait.
        QCOMPARE(fromPort(), QByteArray("WEXITS"));
        QCOMPARE(events.size(), 0);
        QTRY_COMPARE(events.size(), 1);
        QCOMPARE(comm->input(), QStringLiteral("*"));
    }

    // Which device that appears where the lost one was may be opened again by itself.
    void reopenOnlyTheSameDevice_data() {
        QTest::addColumn<bool>("stableName");
        QTest::addColumn<int>("vendorBefore");
        QTest::addColumn<QString>("serialBefore");
        QTest::addColumn<int>("vendorNow");
        QTest::addColumn<QString>("serialNow");
        QTest::addColumn<bool>("reopened");
        // A stable name is enough on its own, even with no identity to compare on either side.
        QTest::newRow("by-id link or user's symlink") << true << -1 << "" << -1 << "" << true;
        QTest::newRow("same adapter under its kernel name")
            << false << 0x0403 << "A12345" << 0x0403 << "A12345" << true;
        QTest::newRow("another adapter of the same make")
            << false << 0x0403 << "A12345" << 0x0403 << "B99999" << false;
        QTest::newRow("a GPS receiver took the name")
            << false << 0x0403 << "A12345" << 0x1546 << "" << false;
        QTest::newRow("a device without USB identity took the name")
            << false << 0x0403 << "A12345" << -1 << "" << false;
        // Two missing identities must not count as equal ones; otherwise any new terminal with the
        // same number would be taken for the old one.
        QTest::newRow("pseudo-terminal number given again")
            << false << -1 << "" << -1 << "" << false;
    }
    void reopenOnlyTheSameDevice() {
        QFETCH(bool, stableName);
        QFETCH(int, vendorBefore);
        QFETCH(QString, serialBefore);
        QFETCH(int, vendorNow);
        QFETCH(QString, serialNow);
        QFETCH(bool, reopened);
        // Path and product number are the same for both devices, so a row can differ only in
        // vendor, serial number and whether there is an identity at all.
        const auto identity = [](int vendor, const QString& serial) {
            DeviceIdentity id;
            id.path = QStringLiteral("/dev/ttyUSB0");
            if (vendor >= 0) {
                id.vendorId = quint16(vendor);
                id.productId = quint16(0x6001);
                id.serialNumber = serial;
            }
            return id;
        };
        DeviceIdentity before = identity(vendorBefore, serialBefore);
        // Set only for the device that was lost: the decision rests on the name by which it was
        // opened.
        before.stableName = stableName;
        QCOMPARE(deviceidentity::mayReopen(before, identity(vendorNow, serialNow)), reopened);
    }

    // A name made by a link is stable; the kernel's own name of a pseudo-terminal is not,
    // and it carries no USB identity.
    void identifiesTheNameItWasGiven() {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("wheel"));
        // The link leads to the very terminal that is identified by its own name below, so the
        // different answers come from the name given and not from the device behind it.
        QVERIFY(QFile::link(m_pty->slavePath(), link));
        QVERIFY(deviceidentity::identify(link).stableName);
        const DeviceIdentity kernels = deviceidentity::identify(m_pty->slavePath());
        QVERIFY(!kernels.stableName);
        QVERIFY(!kernels.hasUsbIdentity());
        // With neither a stable name nor a USB identity, nothing is left by which to know the
        // device again.
        QVERIFY(!deviceidentity::recognisable(kernels));
    }

    void hangUpClosesThePort_data() {
        QTest::addColumn<bool>("writing");
        QTest::addColumn<bool>("draining");

        QTest::newRow("idle") << false << false;
        QTest::newRow("output queued") << true << false;
        QTest::newRow("while draining") << true << true;
    }

    void hangUpClosesThePort() {
        QFETCH(bool, writing);
        QFETCH(bool, draining);

        auto comm = openComm();
        QVERIFY(comm);
        comm->setRThreshold(1);
        QSignalSpy events(comm.get(), &SerialLink::onComm);
        QSignalSpy lost(comm.get(), &SerialComm::deviceLost);
        if (writing)
            comm->output(QStringLiteral("WFILTR"));
        // Closing the master hangs up the slave side, much as pulling out an adapter would. In the
        // writing rows a command has been given just before.
        m_pty->closeMaster();
        // Must come back from a dead device without raising an error; the loss is then reported as
        // in the other rows.
        if (draining)
            comm->drainOutput(2s);

        QTRY_VERIFY(!comm->portOpen());
        QCOMPARE(lost.size(), 1);

        // A second of event loop after the hang-up must leave the processor idle.
        const double before = cpuSeconds();
        QTest::qWait(1000);
        const double used = cpuSeconds() - before;
        QVERIFY2(used < 0.3, qPrintable(QStringLiteral("%1 s of CPU").arg(used)));

        // Checked after the extra second, so a late receive event or a repeated loss report would
        // show. The hang-up itself must not pass for an arrival.
        QCOMPARE(events.size(), 0);
        QCOMPARE(lost.size(), 1);
        QCOMPARE(errorNumber([&] { comm->output(QStringLiteral("WFILTR")); }),
                 commerror::PortNotOpen);
    }
};

VEK_TEST(TestSerialComm)
#include "tst_serialcomm.moc"
