#include "Programs.h"
#include "Pty.h"
#include "TestMain.h"
#include "WheelSimulator.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QByteArray DefaultBlock = "FILTER 1FILTER 2FILTER 3FILTER 4FILTER 5";
// Never part of the wheel's vocabulary, so it cannot be mistaken for a reply.
const QByteArray Marker = "#";

QString simulator() {
    return vektest::program(QStringLiteral(VEK_WHEEL_SIM_PATH));
}

WheelOptions fastWheel() {
    WheelOptions options;
    options.motionTime = 20ms;
    return options;
}

// The program's end of the line: the slave device opened raw, as a serial port would be.
class SlaveEnd {
public:
    explicit SlaveEnd(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(),
                      O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        termios tio{};
        if (m_fd >= 0 && tcgetattr(m_fd, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(m_fd, TCSANOW, &tio);
        }
    }
    ~SlaveEnd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SlaveEnd(const SlaveEnd&) = delete;
    SlaveEnd& operator=(const SlaveEnd&) = delete;

    bool isOpen() const { return m_fd >= 0; }

    bool send(const QByteArray& bytes) {
        return ::write(m_fd, bytes.constData(), bytes.size()) == bytes.size();
    }

    // Everything the wheel has sent since the last forget().
    QByteArray heard() {
        char buffer[256];
        ssize_t n;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0)
            m_heard.append(buffer, n);
        return m_heard;
    }

    void forget() {
        heard();
        m_heard.clear();
    }

private:
    int m_fd;
    QByteArray m_heard;
};

// A wheel on its pty with the program's end opened by the test.
class Rig {
public:
    explicit Rig(const WheelOptions& options = fastWheel())
        : m_line(m_pty.slavePath()), m_wheel(m_pty.masterFd(), options) {}

    SlaveEnd& line() { return m_line; }
    WheelSimulator& wheel() { return m_wheel; }

    // Written on the wheel's side of the pty, the marker reaches the line behind every byte
    // the wheel wrote before it: once it is heard, nothing earlier is still on its way.
    void mark() {
        QVERIFY(::write(m_pty.masterFd(), Marker.constData(), Marker.size()) == Marker.size());
    }

private:
    Pty m_pty;
    SlaveEnd m_line;
    WheelSimulator m_wheel;
};

WheelOptions withIdentity(const QString& identity, int position) {
    WheelOptions options = fastWheel();
    options.identity = identity.isEmpty() ? std::nullopt : std::optional<QChar>(identity.at(0));
    options.position = position;
    return options;
}

QByteArray wire(const QString& text) {
    return text.toLatin1();
}

} // namespace

class TestWheelSim : public QObject {
    Q_OBJECT

private slots:
    void answersEachCommand_data();
    void answersEachCommand();
    void scriptedSession();
    void reportsOldPositionDuringMove();
    void queuesMovesBehindEachOther();
    void waitsForTheRestOfAnInput_data();
    void waitsForTheRestOfAnInput();
    void silentWheelKeepsStateButNeverAnswers();
    void answersAgainAfterThePortWasClosed();
    void programServesThePrintedDevice();
    void programStandsWhereAnAdapterWould();
    void programRejectsBadOptions_data();
    void programRejectsBadOptions();
    void theAdapterHandsOverAsAnAdapterDoes_data();
    void theAdapterHandsOverAsAnAdapterDoes();
    void theAdapterCutsAndLosesRepeatably();
    void faultsOfTheWheel_data();
    void faultsOfTheWheel();
};

namespace {

// Each read the adapter hands over, in order, as bytes.
struct Reads {
    QList<QByteArray> reads;
    AdapterLine adapter;
    explicit Reads(AdapterOptions options)
        : adapter([this](const QByteArray& bytes) { reads.append(bytes); }, options) {}
};

enum class Script { None, SplitAfter3, DropStar, JoinTwo };

} // namespace

Q_DECLARE_METATYPE(Script)

void TestWheelSim::answersEachCommand_data() {
    QTest::addColumn<QString>("identity"); // empty: the wheel has none
    QTest::addColumn<int>("position");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QStringList>("logged");
    QTest::addColumn<QByteArray>("reply");

    // "*", forty name bytes, a carriage return and a line feed, written out as the wheel reads it.
    const QString dataMessage = QStringLiteral("*RED     GREEN   BLUE    UV      IR      \r\n");

    QTest::newRow("serial mode on")
        << "A" << 1 << QByteArray("WSMODE") << QStringList{"WSMODE"} << QByteArray();
    QTest::newRow("serial mode off")
        << "A" << 1 << QByteArray("WEXITS") << QStringList{"WEXITS"} << QByteArray();
    QTest::newRow("position") << "A" << 4 << QByteArray("WFILTR") << QStringList{"WFILTR"}
                              << QByteArray("4");
    QTest::newRow("identity") << "C" << 1 << QByteArray("WIDENT") << QStringList{"WIDENT"}
                              << QByteArray("C");
    QTest::newRow("no identity") << "" << 1 << QByteArray("WIDENT") << QStringList{"WIDENT"}
                                 << QByteArray("EN");
    QTest::newRow("name block") << "A" << 1 << QByteArray("WREAD ") << QStringList{"WREAD "}
                                << DefaultBlock;
    QTest::newRow("home") << "A" << 3 << QByteArray("WHOME ") << QStringList{"WHOME "}
                          << QByteArray("*");
    QTest::newRow("home from home")
        << "A" << 1 << QByteArray("WHOME ") << QStringList{"WHOME "} << QByteArray("*");
    QTest::newRow("goto") << "A" << 1 << QByteArray("WGOTO3") << QStringList{"WGOTO3"}
                          << QByteArray("*");
    QTest::newRow("goto where it is")
        << "A" << 2 << QByteArray("WGOTO2") << QStringList{"WGOTO2"} << QByteArray("*");
    QTest::newRow("goto 0") << "A" << 1 << QByteArray("WGOTO0") << QStringList{"WGOTO0"}
                            << QByteArray("ER02");
    QTest::newRow("goto 6") << "A" << 1 << QByteArray("WGOTO6") << QStringList{"WGOTO6"}
                            << QByteArray("ER02");
    QTest::newRow("goto blank") << "A" << 1 << QByteArray("WGOTO ") << QStringList{"WGOTO "}
                                << QByteArray("ER02");
    QTest::newRow("unknown command")
        << "A" << 1 << QByteArray("WXXXXX") << QStringList{"WXXXXX"} << QByteArray("ER01");
    QTest::newRow("home without its blank")
        << "A" << 1 << QByteArray("WHOMEW") << QStringList{"WHOMEW"} << QByteArray("ER01");
    QTest::newRow("lower-case command")
        << "A" << 1 << QByteArray("Wfiltr") << QStringList{"Wfiltr"} << QByteArray("ER01");
    QTest::newRow("load for this wheel")
        << "B" << 1 << QByteArray("WLOADB") << QStringList{"WLOADB"} << QByteArray();
    QTest::newRow("load for another wheel")
        << "A" << 1 << QByteArray("WLOADC") << QStringList{"WLOADC"} << QByteArray("ER03");
    QTest::newRow("load for a wheel without identity")
        << "" << 1 << QByteArray("WLOADA") << QStringList{"WLOADA"} << QByteArray("ER03");
    QTest::newRow("data message after load")
        << "A" << 1 << QByteArray("WLOADA") + wire(dataMessage) + "WREAD "
        << QStringList{"WLOADA", dataMessage.chopped(2), "WREAD "}
        << QByteArray("RED     GREEN   BLUE    UV      IR      ");
    QTest::newRow("data message alone")
        << "" << 1 << wire(dataMessage) + "WREAD " << QStringList{dataMessage.chopped(2), "WREAD "}
        << QByteArray("RED     GREEN   BLUE    UV      IR      ");
    QTest::newRow("short data message fills with blanks")
        << "A" << 1 << QByteArray("*RED     GREEN\r\nWREAD ")
        << QStringList{"*RED     GREEN", "WREAD "}
        << QByteArray("RED     GREEN                           ");
    QTest::newRow("noise before a command")
        << "A" << 2 << QByteArray("\r\n\x00wfiltr \xff WFILTR", 18) << QStringList{"WFILTR"}
        << QByteArray("2");
    QTest::newRow("stray star without line end")
        << "A" << 1 << QByteArray("*") + QByteArray(42, 'x') + "WIDENT" << QStringList{"WIDENT"}
        << QByteArray("A");
    QTest::newRow("commands back to back")
        << "D" << 5 << QByteArray("WFILTRWIDENTWXXXXX") << QStringList{"WFILTR", "WIDENT", "WXXXXX"}
        << QByteArray("5DER01");
}

void TestWheelSim::answersEachCommand() {
    QFETCH(QString, identity);
    QFETCH(int, position);
    QFETCH(QByteArray, sent);
    QFETCH(QStringList, logged);
    QFETCH(QByteArray, reply);

    Rig rig(withIdentity(identity, position));
    QVERIFY(rig.line().isOpen());
    QVERIFY(rig.line().send(sent));
    QTRY_COMPARE(rig.wheel().received(), logged);
    QTRY_COMPARE(rig.line().heard(), reply);
    QTRY_VERIFY(!rig.wheel().isMoving());
    rig.mark();
    QTRY_COMPARE(rig.line().heard(), reply + Marker);
}

void TestWheelSim::scriptedSession() {
    Rig rig;
    SlaveEnd& line = rig.line();
    WheelSimulator& wheel = rig.wheel();

    QVERIFY(line.send("WSMODE"));
    QTRY_VERIFY(wheel.serialMode());

    QVERIFY(line.send("WHOME "));
    QTRY_COMPARE(line.heard(), QByteArray("*"));
    line.forget();
    QVERIFY(line.send("WFILTR"));
    QTRY_COMPARE(line.heard(), QByteArray("1"));
    line.forget();

    QVERIFY(line.send("WGOTO3"));
    QTRY_COMPARE(line.heard(), QByteArray("*"));
    line.forget();
    QVERIFY(line.send("WFILTR"));
    QTRY_COMPARE(line.heard(), QByteArray("3"));
    line.forget();

    QVERIFY(line.send("WIDENT"));
    QTRY_COMPARE(line.heard(), QByteArray("A"));
    line.forget();
    QVERIFY(line.send("WREAD "));
    QTRY_COMPARE(line.heard(), DefaultBlock);
    line.forget();

    const wheelwire::Names loaded{"CLEAR   ", "RED     ", "GREEN   ", "BLUE    ", "ND 0.3  "};
    QVERIFY(line.send("WLOADA*CLEAR   RED     GREEN   BLUE    ND 0.3  \r\n"));
    QTRY_COMPARE(wheel.names(), loaded);
    QVERIFY(line.send("WREAD "));
    QTRY_COMPARE(line.heard(), QByteArray("CLEAR   RED     GREEN   BLUE    ND 0.3  "));
    line.forget();

    QVERIFY(line.send("WEXITS"));
    QTRY_VERIFY(!wheel.serialMode());
    QCOMPARE(
        wheel.received(),
        (QStringList{"WSMODE", "WHOME ", "WFILTR", "WGOTO3", "WFILTR", "WIDENT", "WREAD ", "WLOADA",
                     "*CLEAR   RED     GREEN   BLUE    ND 0.3  ", "WREAD ", "WEXITS"}));
}

void TestWheelSim::reportsOldPositionDuringMove() {
    WheelOptions options = fastWheel();
    options.motionTime = 100ms; // four positions: long enough to ask in the middle
    Rig rig(options);

    QVERIFY(rig.line().send("WGOTO5WFILTR"));
    QTRY_COMPARE(rig.line().heard(), QByteArray("1*"));
    QCOMPARE(rig.wheel().position(), 5);
    QVERIFY(rig.line().send("WFILTR"));
    QTRY_COMPARE(rig.line().heard(), QByteArray("1*5"));
}

void TestWheelSim::queuesMovesBehindEachOther() {
    Rig rig;
    QSignalSpy completed(&rig.wheel(), &WheelSimulator::moveCompleted);

    QVERIFY(rig.line().send("WGOTO5WHOME WGOTO2"));
    QTRY_COMPARE(completed.size(), 3);
    QCOMPARE(completed.at(0).at(0).toInt(), 5);
    QCOMPARE(completed.at(1).at(0).toInt(), 1);
    QCOMPARE(completed.at(2).at(0).toInt(), 2);
    QCOMPARE(rig.wheel().position(), 2);
    QVERIFY(!rig.wheel().isMoving());
    rig.mark();
    QTRY_COMPARE(rig.line().heard(), "***" + Marker);
}

void TestWheelSim::waitsForTheRestOfAnInput_data() {
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QByteArray>("reply");

    // Each first part ends in a complete "WIDENT": once "A" is heard, the partial input
    // behind it has been read and must be held until the rest comes.
    QTest::newRow("command") << QByteArray("WIDENTWFI") << QByteArray("LTR") << QByteArray("A1");
    QTest::newRow("data message") << QByteArray("WIDENT*NEW 1   NEW 2   ")
                                  << QByteArray("NEW 3   NEW 4   NEW 5   \r\nWREAD ")
                                  << QByteArray("ANEW 1   NEW 2   NEW 3   NEW 4   NEW 5   ");
    QTest::newRow("line end of a data message")
        << QByteArray("WIDENT*NEW 1   NEW 2   NEW 3   NEW 4   NEW 5   \r") << QByteArray("\nWREAD ")
        << QByteArray("ANEW 1   NEW 2   NEW 3   NEW 4   NEW 5   ");
}

void TestWheelSim::waitsForTheRestOfAnInput() {
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QByteArray, reply);

    Rig rig;
    QVERIFY(rig.line().send(first));
    QTRY_COMPARE(rig.line().heard(), QByteArray("A"));
    QVERIFY(rig.line().send(second));
    QTRY_COMPARE(rig.line().heard(), reply);
}

void TestWheelSim::silentWheelKeepsStateButNeverAnswers() {
    WheelOptions options = fastWheel();
    options.silent = true;
    Rig rig(options);
    const wheelwire::Names loaded{"ONE     ", "TWO     ", "THREE   ", "FOUR    ", "FIVE    "};

    QVERIFY(rig.line().send("WSMODEWGOTO3WFILTRWIDENTWREAD WXXXXXWGOTO9WLOADC"
                            "*ONE     TWO     THREE   FOUR    FIVE    \r\n"));
    QTRY_COMPARE(rig.wheel().received().size(), 9);
    QTRY_COMPARE(rig.wheel().position(), 3);
    QVERIFY(rig.wheel().serialMode());
    QCOMPARE(rig.wheel().names(), loaded);
    rig.mark();
    QTRY_COMPARE(rig.line().heard(), Marker);
}

void TestWheelSim::answersAgainAfterThePortWasClosed() {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    QVERIFY(openpty(&master, &slave, name, nullptr, nullptr) == 0);
    const auto closeMaster = qScopeGuard([master] { ::close(master); });
    ::close(slave); // no one holds the program's end: the master reads as hung up

    WheelSimulator wheel(master, fastWheel());
    QSignalSpy hungUp(&wheel, &WheelSimulator::hungUp);
    QTRY_COMPARE(hungUp.size(), 1);

    // The program comes and goes: every time it closes the port the wheel waits for it again.
    for (int connection = 1; connection <= 2; ++connection) {
        {
            SlaveEnd line(QString::fromLocal8Bit(name));
            QVERIFY(line.isOpen());
            QVERIFY(line.send("WIDENT"));
            QTRY_COMPARE(line.heard(), QByteArray("A"));
        }
        QTRY_COMPARE(hungUp.size(), 1 + connection);
    }
}

void TestWheelSim::programServesThePrintedDevice() {
    QProcess program;
    vektest::start(program, simulator(),
                   {"--id", "C", "--motion-ms", "10", "--names", "RED,GREEN,BLUE,LONGPASS9,"});
    QTRY_VERIFY(program.canReadLine());
    const QString path = QString::fromLocal8Bit(program.readLine().trimmed());
    QVERIFY2(QFile::exists(path), qPrintable(path));

    SlaveEnd line(path);
    QVERIFY(line.isOpen());
    QVERIFY(line.send("WIDENTWREAD WHOME "));
    QTRY_COMPARE(line.heard(), QByteArray("CRED     GREEN   BLUE    LONGPASS        *"));

    program.terminate();
    QTRY_COMPARE(program.state(), QProcess::NotRunning);
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(program.readAllStandardError().contains("\"WHOME \""));
}

// A link where the settings map the port, as udev makes a by-id link, and the device in a group
// that may open it, as udev gives serial adapters to dialout; the link goes with the program.
void TestWheelSim::programStandsWhereAnAdapterWould() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("serial/by-id/usb-wheel"));
    const group* own = ::getgrgid(::getegid());
    QVERIFY(own);
    QProcess program;
    vektest::start(
        program, simulator(),
        {"--motion-ms", "10", "--link", link, "--group", QString::fromLocal8Bit(own->gr_name)});
    QTRY_VERIFY(program.canReadLine());
    const QString path = QString::fromLocal8Bit(program.readLine().trimmed());
    QCOMPARE(QFileInfo(link).symLinkTarget(), path);
    struct stat device {};
    QCOMPARE(::stat(QFile::encodeName(link).constData(), &device), 0);
    QCOMPARE(device.st_gid, own->gr_gid);
    QCOMPARE(device.st_mode & 0777, mode_t(0660));

    SlaveEnd line(link);
    QVERIFY(line.isOpen());
    QVERIFY(line.send("WHOME "));
    QTRY_COMPARE(line.heard(), QByteArray("*"));

    program.terminate();
    QTRY_COMPARE(program.state(), QProcess::NotRunning);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());
}

void TestWheelSim::programRejectsBadOptions_data() {
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("identity beyond E") << QStringList{"--id", "F"};
    QTest::newRow("identity of two letters") << QStringList{"--id", "AB"};
    QTest::newRow("motion time not a number") << QStringList{"--motion-ms", "fast"};
    QTest::newRow("negative motion time") << QStringList{"--motion-ms", "-5"};
    QTest::newRow("four names") << QStringList{"--names", "A,B,C,D"};
    QTest::newRow("six names") << QStringList{"--names", "A,B,C,D,E,F"};
    QTest::newRow("a group the system does not have")
        << QStringList{"--group", "no-such-group-of-vek"};
}

void TestWheelSim::programRejectsBadOptions() {
    QFETCH(QStringList, arguments);

    QProcess program;
    vektest::start(program, simulator(), arguments);
    QTRY_COMPARE(program.state(), QProcess::NotRunning);
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY(program.exitCode() != 0);
    QVERIFY(program.readAllStandardOutput().isEmpty());
}

// What the wheel says, handed over in reads: gathered within the latency time, cut, lost or
// joined as scripted, and noise as bytes of its own.
void TestWheelSim::theAdapterHandsOverAsAnAdapterDoes_data() {
    QTest::addColumn<int>("latencyMs");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QList<QByteArray>>("said"); // "~" before noise
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::newRow("each reply at once")
        << 0 << Script::None << QList<QByteArray>{"1", "*"} << QList<QByteArray>{"1", "*"};
    QTest::newRow("gathered within the latency time")
        << 16 << Script::None << QList<QByteArray>{"1", "*"} << QList<QByteArray>{"1*"};
    QTest::newRow("an error cut after its third character")
        << 0 << Script::SplitAfter3 << QList<QByteArray>{"ER01", "*"}
        << QList<QByteArray>{"ER0", "1*"};
    QTest::newRow("cut, with latency")
        << 4 << Script::SplitAfter3 << QList<QByteArray>{"ER01"} << QList<QByteArray>{"ER0", "1"};
    QTest::newRow("a lost end") << 0 << Script::DropStar << QList<QByteArray>{"*", "1", "*"}
                                << QList<QByteArray>{"1", "*"};
    QTest::newRow("two joined") << 0 << Script::JoinTwo << QList<QByteArray>{"C", "1", "*"}
                                << QList<QByteArray>{"C1", "*"};
    QTest::newRow("noise") << 0 << Script::None << QList<QByteArray>{"~\xff", "*"}
                           << QList<QByteArray>{"\xff", "*"};
}

void TestWheelSim::theAdapterHandsOverAsAnAdapterDoes() {
    QFETCH(int, latencyMs);
    QFETCH(Script, script);
    QFETCH(QList<QByteArray>, said);
    QFETCH(QList<QByteArray>, reads);
    Reads line({std::chrono::milliseconds(latencyMs), 0, 0, 1});
    if (script == Script::SplitAfter3)
        line.adapter.splitNext(3);
    else if (script == Script::DropStar)
        line.adapter.dropNext("*");
    else if (script == Script::JoinTwo)
        line.adapter.joinNext(2);
    for (const QByteArray& reply : said) {
        if (reply.startsWith('~'))
            line.adapter.noise(reply.mid(1));
        else
            line.adapter.send(reply);
    }
    QTRY_COMPARE(line.reads, reads);
    QTest::qWait(30); // nothing more comes
    QCOMPARE(line.reads, reads);
    QCOMPARE(line.adapter.dropped(), script == Script::DropStar ? 1 : 0);
}

// Cut and lost at random, by the seed: every byte that is not lost arrives, in order, and the
// same seed loses the same replies.
void TestWheelSim::theAdapterCutsAndLosesRepeatably() {
    const auto run = [](quint32 seed) {
        auto line = std::make_unique<Reads>(AdapterOptions{0ms, 3, 10, seed});
        QByteArray expected;
        for (int i = 0; i < 200; ++i) {
            const QByteArray reply = i % 2 ? QByteArray("ER0") + char('0' + i % 10) : "*";
            const int lost = line->adapter.dropped();
            line->adapter.send(reply);
            if (line->adapter.dropped() == lost)
                expected += reply;
            QTest::qWait(1);
        }
        [[maybe_unused]] const bool whole =
            QTest::qWaitFor([&] { return line->reads.join() == expected; }, 1000);
        return std::make_pair(line->reads, expected);
    };
    const auto [reads, arrived] = run(7);
    QCOMPARE(reads.join(), arrived);
    // Some were cut in two: a read ends inside an error reply.
    QVERIFY(std::any_of(reads.begin(), reads.end(), [](const QByteArray& read) {
        return read.endsWith('E') || read.endsWith("ER") || read.endsWith("ER0");
    }));
    const qsizetype lost = 200 - (arrived.count('*') + arrived.count("ER0"));
    QVERIFY2(lost > 5 && lost < 40, qPrintable(QString::number(lost)));
    QCOMPARE(run(7).second, arrived);
    QVERIFY(run(8).second != arrived);
}

enum class WheelFault { ModeSlot, ModeDone, RefusedMove, Jammed, LateBlock };

void TestWheelSim::faultsOfTheWheel_data() {
    QTest::addColumn<int>("fault");
    QTest::addColumn<QList<QByteArray>>("sent");
    QTest::addColumn<QByteArray>("heard");
    QTest::newRow("WSMODE answered with the slot")
        << int(WheelFault::ModeSlot) << QList<QByteArray>{"WSMODE"} << QByteArray("3");
    QTest::newRow("WSMODE answered with done")
        << int(WheelFault::ModeDone) << QList<QByteArray>{"WSMODE"} << QByteArray("!");
    QTest::newRow("a move refused") << int(WheelFault::RefusedMove)
                                    << QList<QByteArray>{"WGOTO4", "WFILTR"} << QByteArray("ER053");
    QTest::newRow("a move that stops short")
        << int(WheelFault::Jammed) << QList<QByteArray>{"WGOTO4"} << QByteArray("*");
    QTest::newRow("a block later than the question after it")
        << int(WheelFault::LateBlock) << QList<QByteArray>{"WREAD ", "WFILTR"}
        << "3" + DefaultBlock;
}

void TestWheelSim::faultsOfTheWheel() {
    QFETCH(int, fault);
    QFETCH(QList<QByteArray>, sent);
    QFETCH(QByteArray, heard);
    WheelOptions options = fastWheel();
    options.position = 3;
    if (fault == int(WheelFault::ModeSlot))
        options.modeAnswer = ModeAnswer::Slot;
    if (fault == int(WheelFault::ModeDone))
        options.modeAnswer = ModeAnswer::Done;
    if (fault == int(WheelFault::LateBlock))
        options.nameReadDelay = 100ms;
    Rig rig(options);
    if (fault == int(WheelFault::RefusedMove))
        rig.wheel().refuseNextMove();
    if (fault == int(WheelFault::Jammed))
        rig.wheel().stopNextMoveAt(2);
    for (const QByteArray& command : sent)
        QVERIFY(rig.line().send(command));
    QTRY_COMPARE(rig.line().heard(), heard);
    QTRY_VERIFY(!rig.wheel().isMoving());
    QCOMPARE(rig.wheel().position(), fault == int(WheelFault::Jammed) ? 2 : 3);
}

VEK_TEST(TestWheelSim)
#include "tst_wheelsim.moc"
