#include "DriverProcess.h"
#include "Pty.h"
#include "TestMain.h"
#include "WheelSimulator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

using namespace std::chrono_literals;

// The driver's stream as an INDI server meets it, through pipes: whatever one of the server's
// clients sent that cannot be read is skipped and said, and the wheel stays connected and in
// serial mode for every other; output the server does not take is bounded without ending the
// driver; only the end of its input or a signal ends it, and an end for an error says so in
// its exit status.
class TestDriverStream : public QObject {
    Q_OBJECT
private slots:
    void init();
    void whatCannotBeReadIsSkipped_data();
    void whatCannotBeReadIsSkipped();
    void outputNotTakenIsBounded();
    void howItEnds_data();
    void howItEnds();
    void purgedConfigurationIsNotUsedAtTheNextStart();

private:
    QTemporaryDir m_dir;
};

namespace streamtest {

using Got = IndiElements::Got;
using driverprocess::Driver;

constexpr qint64 PipeCapacity = 64 * 1024; // Linux's, for a pipe and a named pipe alike

// The wheel on a pseudo-terminal that port 1 names, and the driver.
struct Session {
    Pty pty;
    WheelSimulator wheel;
    Driver driver;

    Session(const QString& configHome, Driver::Output output = Driver::Output::Read)
        : wheel(pty.masterFd(), quickWheel()), driver(environment(configHome), output) {}

    QProcessEnvironment environment(const QString& configHome) const {
        QProcessEnvironment env = driverprocess::environment(configHome, pty.slavePath());
        env.insert(QStringLiteral("VEK_COM1"), pty.slavePath());
        return env;
    }
    static WheelOptions quickWheel() {
        WheelOptions options;
        options.motionTime = 20ms;
        options.names = {"CLEAR   ", "RED     ", "GREEN   ", "BLUE    ", "DARK    "};
        return options;
    }

    // The properties asked for and the wheel connected, its names in.
    void connect() {
        driver.getProperties();
        driver.newVector("Switch", "CONNECTION", {{"CONNECT", "On"}, {"DISCONNECT", "Off"}});
        QTRY_VERIFY_WITH_TIMEOUT(!driver.since(0, "defTextVector", "FILTER_NAME").isEmpty(), 10000);
    }
    QByteArray moveTo(int slot) const {
        return Driver::vectorXml("Number", "FILTER_SLOT",
                                 {{"FILTER_SLOT_VALUE", QString::number(slot)}});
    }
    // The state and value of FILTER_SLOT as the server last heard them.
    QString slotHeard(qsizetype mark) const {
        const QList<Got> heard = driver.since(mark, [](const Got& got) {
            return got["name"] == u"FILTER_SLOT" && got.tag != u"delProperty";
        });
        return heard.isEmpty() ? QString()
                               : heard.last()["state"] + u' ' +
                                     heard.last().value("FILTER_SLOT_"
                                                        "VALUE");
    }
    bool toldToLeaveSerialMode() const { return wheel.received().contains(u"WEXITS"); }
};

QByteArray repeated(const QByteArray& piece, qsizetype bytes) {
    QByteArray all;
    while (all.size() < bytes)
        all += piece;
    return all;
}

QByteArray renameFirst(const QByteArray& name) {
    return "<newTextVector device=\"VEK Solvane\" name=\"FILTER_NAME\"><oneText "
           "name=\"FILTER_SLOT_NAME_1\">" +
           name + "</oneText></newTextVector>\n";
}

} // namespace streamtest

using namespace streamtest;

void TestDriverStream::init() {
    QVERIFY(m_dir.isValid());
    QDir(m_dir.filePath(QStringLiteral("vek-controller"))).removeRecursively();
}

void TestDriverStream::whatCannotBeReadIsSkipped_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("said"); // in the message that says what was skipped
    const qsizetype over = 64 * 1024 + 1;
    QTest::newRow("a character reference to a control character")
        << QByteArray("<getProperties version=\"1.7\" device=\"&#1;\"/>\n")
        << "Skipped malformed XML (";
    QTest::newRow("'<' before '<'") << QByteArray("<<>\n") << "'<' not followed by a name";
    QTest::newRow("a mismatched end tag")
        << QByteArray("<getProperties version=\"1.7\"></newTextVector>\n")
        << "Skipped malformed XML (";
    QTest::newRow("an undefined entity") << renameFirst("&nbsp;RED") << "Skipped malformed XML (";
    QTest::newRow("an unquoted attribute")
        << QByteArray("<getProperties version=1.7/>\n") << "Skipped malformed XML (";
    QTest::newRow("an undeclared namespace prefix")
        << QByteArray("<indi:getProperties version=\"1.7\"/>\n") << "Skipped malformed XML (";
    QTest::newRow("text outside an element")
        << QByteArray("getProperties\n") << "text outside an element";
    QTest::newRow("an end tag with no element open")
        << QByteArray("</newNumberVector>\n") << "an end tag with no element open";
    QTest::newRow("a document type declaration")
        << QByteArray("<!DOCTYPE indi [<!ENTITY e \"x\">]>\n")
        << "a declaration where an element was due";
    QTest::newRow("CDATA outside an element")
        << QByteArray("<![CDATA[<getProperties/>]]>\n") << "a declaration where an element was due";
    QTest::newRow("elements nested too deep")
        << renameFirst("<a><b><c>RED</c></b></a>") << "elements nested deeper than 4 levels";
    QTest::newRow("a broken member does not disconnect")
        << QByteArray("<newSwitchVector device=\"VEK Solvane\" name=\"CONNECTION\"><<oneSwitch "
                      "name=\"DISCONNECT\">On</oneSwitch></newSwitchVector>\n")
        << "'<' not followed by a name";
    QTest::newRow("an element over 64 KiB")
        << renameFirst(QByteArray(over, 'A')) << "Skipped an element larger than 65536 bytes";
    QTest::newRow("an element over 64 KiB, its members skipped with it")
        << "<newTextVector device=\"VEK Solvane\" name=\"FILTER_NAME\">" +
               repeated("<oneText name=\"FILTER_SLOT_NAME_1\">RED</oneText>", over) +
               "</newTextVector>\n"
        << "Skipped an element larger than 65536 bytes";
    QTest::newRow("a comment over 64 KiB") << "<!--" + QByteArray(over, '-') + "-->\n"
                                           << "Skipped an element larger than 65536 bytes";
}

// Skipped in the middle of a session, with what follows it in the same write: the message
// says what and why, the wheel stays connected where it was (no name changed, nothing taken
// from inside what was skipped), the next move is made, and the wheel never hears WEXITS until
// the server ends the driver.
void TestDriverStream::whatCannotBeReadIsSkipped() {
    QFETCH(QByteArray, input);
    QFETCH(QString, said);
    Session s(m_dir.path());
    s.connect();
    const qsizetype mark = s.driver.mark();
    s.driver.send(input + s.moveTo(3));
    QTRY_COMPARE_WITH_TIMEOUT(s.slotHeard(mark), QStringLiteral("Ok 3"), 10000);
    QCOMPARE(s.wheel.position(), 3);
    const QStringList messages = s.driver.messages(mark);
    const QStringList skipped = messages.filter(QStringLiteral("Skipped "));
    QVERIFY2(!skipped.isEmpty() && skipped.first().contains(said),
             qPrintable(messages.join(u'\n')));
    QVERIFY2(skipped.first().endsWith(
                 QStringLiteral(" from the INDI server; reading goes on with the next element.")),
             qPrintable(skipped.first()));
    QVERIFY(!skipped.first().contains(QStringLiteral("..")));
    QVERIFY2(s.driver.log().contains("INDI: Skipped "), s.driver.log().constData());
    QCOMPARE(s.driver.value("CONNECTION", "CONNECT"), QStringLiteral("On"));
    QVERIFY(s.driver.since(mark, "setTextVector", "FILTER_NAME").isEmpty());
    QCOMPARE(s.wheel.names()[0], QStringLiteral("CLEAR   "));
    QVERIFY(!s.driver.malformed());
    QCOMPARE(s.driver.process().state(), QProcess::Running);
    QVERIFY(!s.toldToLeaveSerialMode());
    QVERIFY(s.driver.endedByClosingItsInput());
    QTRY_COMPARE(s.wheel.received().last(), QStringLiteral("WEXITS"));
}

// The server stops reading while the driver says far more than it holds for it (a definition
// of every property, hundreds of times, and a move): the driver goes on, the wheel moves, and
// once the server reads again it gets what was begun, whole, a line that says what was
// dropped, and every property as it is now; then the driver serves on.
void TestDriverStream::outputNotTakenIsBounded() {
    Session s(m_dir.path(), Driver::Output::Held);
    s.connect();
    qint64 before = s.driver.bytesRead();
    s.driver.getProperties();
    QTRY_VERIFY(s.driver.bytesRead() > before &&
                s.driver.since(0, "defTextVector", "FILTER_NAME").size() == 2);
    const qint64 answer = s.driver.bytesRead() - before;
    const qint64 bound = 1024 * 1024;
    const int asked = int(3 * bound / answer) + 1;

    s.driver.setReading(false);
    const qsizetype mark = s.driver.mark();
    before = s.driver.bytesRead();
    s.driver.send(repeated("<getProperties version=\"1.7\"/>\n",
                           asked * qsizetype(sizeof "<getProperties version=\"1.7\"/>\n" - 1)) +
                  s.moveTo(4));
    QTRY_VERIFY_WITH_TIMEOUT(s.driver.log().contains("The INDI server has not taken the "
                                                     "driver's last "),
                             10000);
    QTRY_COMPARE_WITH_TIMEOUT(s.wheel.position(), 4, 10000);
    QCOMPARE(s.driver.process().state(), QProcess::Running);
    QVERIFY(!s.toldToLeaveSerialMode());
    QVERIFY2(!s.driver.log().contains("takes the driver's output again"),
             s.driver.log().constData());

    s.driver.setReading(true);
    QTRY_VERIFY_WITH_TIMEOUT(
        !s.driver.messages(mark)
             .filter(QStringLiteral("The INDI server takes the driver's output again"))
             .isEmpty(),
        10000);
    QTRY_COMPARE(s.slotHeard(mark), QStringLiteral("Ok 4"));
    QVERIFY(!s.driver.malformed());
    const qint64 taken = s.driver.bytesRead() - before;
    QVERIFY2(taken < bound + PipeCapacity + 4 * answer,
             qPrintable(QStringLiteral("%1 bytes came of %2 said").arg(taken).arg(asked * answer)));
    QVERIFY2(s.driver.log().contains("bytes said meanwhile were dropped"),
             s.driver.log().constData());

    const qsizetype after = s.driver.mark();
    s.driver.send(s.moveTo(2));
    QTRY_COMPARE(s.slotHeard(after), QStringLiteral("Ok 2"));
    QVERIFY(!s.toldToLeaveSerialMode());
    QVERIFY(s.driver.endedByClosingItsInput());
    QTRY_COMPARE(s.wheel.received().last(), QStringLiteral("WEXITS"));
    QCOMPARE(s.wheel.received().count(QStringLiteral("WEXITS")), 1);
}

void TestDriverStream::howItEnds_data() {
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("logged");
    QTest::newRow("its input closes")
        << "input" << 0 << QByteArray("The INDI server closed the driver's input.");
    QTest::newRow("a signal") << "signal" << 0 << QByteArray("Ending: the wheel leaves serial");
    QTest::newRow("its output is gone")
        << "output" << 1 << QByteArray("error: The driver's output cannot be written: ");
}

// The end of its input and a signal are the ends a driver is given; an output that cannot be
// written is a failure, which the status says. The wheel leaves serial mode each time.
void TestDriverStream::howItEnds() {
    QFETCH(QString, end);
    QFETCH(int, status);
    QFETCH(QByteArray, logged);
    Session s(m_dir.path(), Driver::Output::Held);
    s.connect();
    QProcess& process = s.driver.process();
    if (end == u"input") {
        process.closeWriteChannel();
    } else if (end == u"signal") {
        ::kill(pid_t(process.processId()), SIGTERM);
    } else {
        s.driver.closeOutput();
        s.driver.getProperties();
    }
    QVERIFY2(process.waitForFinished(vektest::limit(10000)), s.driver.log().constData());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), status);
    QTRY_VERIFY(s.driver.log().contains(logged));
    QTRY_COMPARE(s.wheel.received().last(), QStringLiteral("WEXITS"));
}

// Purged, the saved configuration is gone for the next driver too, and the port in use stays.
void TestDriverStream::purgedConfigurationIsNotUsedAtTheNextStart() {
    Pty pty;
    const QString saved =
        m_dir.filePath(QStringLiteral("vek-controller/vek-controller.config.json"));
    QProcessEnvironment env = driverprocess::environment(m_dir.path(), pty.slavePath());
    env.insert(QStringLiteral("VEK_COM1"), m_dir.filePath(QStringLiteral("no-adapter")));
    {
        Driver d(env);
        d.getProperties();
        d.newVector("Switch", "SYSTEM_PORTS", {{pty.slavePath(), "On"}});
        QTRY_COMPARE_WITH_TIMEOUT(d.value("DEVICE_PORT", "PORT"), pty.slavePath(), 10000);
        d.newVector("Switch", "CONFIG_PROCESS", {{"CONFIG_SAVE", "On"}});
        QTRY_VERIFY(d.lastSet("setSwitchVector", "CONFIG_PROCESS").startsWith(u"Ok Saved in "));
        QVERIFY(QFile::exists(saved));
        d.newVector("Switch", "CONFIG_PROCESS", {{"CONFIG_PURGE", "On"}});
        QTRY_COMPARE(d.lastSet("setSwitchVector", "CONFIG_PROCESS"),
                     QStringLiteral("Ok Purged: %1 is removed; the port and DEBUG stay as they "
                                    "are.")
                         .arg(saved));
        QCOMPARE(d.value("DEVICE_PORT", "PORT"), pty.slavePath());
        QVERIFY(!QFile::exists(saved));
        QVERIFY(d.endedByClosingItsInput());
    }
    Driver d(env);
    d.getProperties();
    d.newVector("Switch", "CONFIG_PROCESS", {{"CONFIG_LOAD", "On"}});
    QTRY_VERIFY_WITH_TIMEOUT(
        d.lastSet("setSwitchVector", "CONFIG_PROCESS")
            .startsWith(QStringLiteral("Alert Nothing was loaded: no configuration has been "
                                       "saved (%1 does not exist).")
                            .arg(saved)),
        10000);
    QVERIFY(d.endedByClosingItsInput());
}

VEK_TEST(TestDriverStream)
#include "tst_driverstream.moc"
