/*
 * Tests a simulated filter wheel over a pseudo-terminal, both as an object inside the test process
 * and as a separate program started with command-line options. In the first case a Rig joins a
 * pty, a SlaveEnd that plays the controlling program and records its reads with their times, and
 * the WheelSimulator on the master side. The wheel works from the same event loop as the test, so
 * the checks wait with the QTRY macros, which keep that loop running. Where a test must show that
 * nothing more was said, it writes a marker behind the replies and waits until exactly the replies
 * and the marker have been heard. Many tests are tables: a _data() function fills the rows and the
 * function of the same name runs once per row.
 */
#include "Programs.h"
#include "Pty.h"
#include "TestMain.h"
#include "WheelSimulator.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Five names of eight characters each, forty in all, with nothing between them and no line end.
const QByteArray DefaultBlock = "FILTER 1FILTER 2FILTER 3FILTER 4FILTER 5";
// Never part of the wheel's vocabulary, so it cannot be mistaken for a reply.
const QByteArray Marker = "#";

QString simulator() {
    return vektest::program(QStringLiteral(VEK_WHEEL_SIM_PATH));
}

// The base for the wheels built inside the test. Fields not set here keep their defaults, and
// several tests count on two of them: a wheel made from these options answers WIDENT with "A" and
// starts at slot 1.
WheelOptions fastWheel() {
    WheelOptions options;
    options.motionTime = 20ms;
    return options;
}

// One read of the program's, and when it was made (ms since the line was opened).
struct Read {
    // Taken when drain() has finished reading, not when the bytes arrived, so a busy test makes it
    // late. Checks on gaps between reads leave room for that.
    qint64 at;
    QByteArray bytes;
};

// The program's end of the line: the slave device opened raw, as a serial port would be, and
// read as soon as bytes are there, one read each time, as the program reads it.
class SlaveEnd {
public:
    // O_NONBLOCK lets drain() read until nothing is left without hanging the test. O_NOCTTY keeps
    // the pty from becoming the controlling terminal, and O_CLOEXEC keeps the descriptor out of
    // started programs, which would otherwise hold the line open after this object has closed it.
    explicit SlaveEnd(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(),
                      O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        m_clock.start();
        termios tio{};
        if (m_fd >= 0 && tcgetattr(m_fd, &tio) == 0) {
            // In its normal mode a terminal would hold input back until a line end, turn "\r" into
            // "\n" and echo the wheel's replies back to the wheel. Raw mode passes the bytes
            // through unchanged.
            cfmakeraw(&tio);
            tcsetattr(m_fd, TCSANOW, &tio);
        }
        if (m_fd >= 0) {
            // Made only for an open line. It reads from the event loop even while the test is not
            // asking, so bytes that come apart in time are recorded as separate reads.
            m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
            QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { drain(); });
        }
    }
    ~SlaveEnd() {
        // The notifier goes before the descriptor is closed, so that it never watches a closed
        // number or one that has been given out again.
        m_notifier.reset();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // The descriptor has one owner and the notifier's lambda holds this object's address, so a
    // copy could share neither.
    SlaveEnd(const SlaveEnd&) = delete;
    SlaveEnd& operator=(const SlaveEnd&) = delete;

    // heard(), reads() and forget() need an open line, because drain() uses the notifier that
    // exists only then.
    bool isOpen() const { return m_fd >= 0; }

    // True only if a single write took all the bytes. With O_NONBLOCK a full line gives a short
    // count or -1, which counts as failure; nothing is tried again.
    bool send(const QByteArray& bytes) {
        return ::write(m_fd, bytes.constData(), bytes.size()) == bytes.size();
    }

    // Everything the wheel has sent since the last forget().
    QByteArray heard() {
        // Reading here as well means the answer does not depend on whether the notifier has
        // already run. What this call finds is recorded as a read like any other.
        drain();
        return m_heard;
    }
    QList<Read> reads() {
        drain();
        return m_reads;
    }
    // The same clock that stamps the reads, so a time taken here before send() can be subtracted
    // from Read::at.
    qint64 now() const { return m_clock.elapsed(); }

    void forget() {
        // Bytes that have already arrived are fetched first so that they are thrown away too.
        // Bytes still on their way are not covered, and the clock runs on.
        drain();
        m_heard.clear();
        m_reads.clear();
    }

private:
    // Reads until the line is empty and records all of it as one read, even when it takes several
    // turns of the 256-byte buffer. Both the notifier and the public methods come through here, so
    // no byte is recorded twice.
    void drain() {
        QByteArray read;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0)
            read.append(buffer, n);
        // EAGAIN is the normal end of the loop, and after EINTR a later call fetches the rest.
        // Anything else means no more data will come, and a line in that state stays ready to
        // read, so an enabled notifier would fire without end.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            m_notifier->setEnabled(false); // the wheel's side is gone
        // The QTRY macros call this again and again. Recording empty reads would spoil the number
        // of reads and the gaps between them.
        if (read.isEmpty())
            return;
        m_heard += read;
        m_reads.append({m_clock.elapsed(), read});
    }

    // -1 when the open failed; there is then no notifier and the destructor closes nothing.
    int m_fd;
    // The same bytes as in m_reads, joined, for checks to which the cutting into reads does not
    // matter.
    QByteArray m_heard;
    QList<Read> m_reads;
    QElapsedTimer m_clock;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// Drops the times, so that the reads can be compared with a plain list of expected bytes.
QList<QByteArray> bytesOf(const QList<Read>& reads) {
    QList<QByteArray> bytes;
    for (const Read& read : reads)
        bytes.append(read.bytes);
    return bytes;
}

// The shortest time between two reads, in ms; -1 with fewer than two.
qint64 shortestGap(const QList<Read>& reads) {
    qint64 shortest = -1;
    for (qsizetype i = 1; i < reads.size(); ++i) {
        const qint64 gap = reads[i].at - reads[i - 1].at;
        // A negative value stands for "no gap yet". The reads are in time order, so a real gap is
        // never negative. Reads at 10, 160 and 190 ms give gaps of 150 and 30, and the result is
        // 30.
        shortest = shortest < 0 ? gap : std::min(shortest, gap);
    }
    return shortest;
}

// Bytes a reply can begin with.
const QByteArray ReplyStarts = "*!12345ABCDE";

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
        // The marker goes straight to the master descriptor, past the wheel and its adapter. It
        // therefore says nothing about replies the wheel is still holding back, such as the "*" of
        // a running move; a test waits for those first. A failed QVERIFY here leaves only mark(),
        // not the test that called it.
        QVERIFY(::write(m_pty.masterFd(), Marker.constData(), Marker.size()) == Marker.size());
    }

private:
    // The members are built in this order. The pty must exist before its path and descriptor are
    // used, and the program's end is open before the wheel starts, so the wheel does not begin
    // with a hangup. Destruction runs backwards: the wheel goes before the descriptor it was
    // given.
    Pty m_pty;
    SlaveEnd m_line;
    WheelSimulator m_wheel;
};

// An empty string stands for a wheel without identity, since a table column of QString cannot hold
// std::nullopt. Of a longer string only the first character counts.
WheelOptions withIdentity(const QString& identity, int position) {
    WheelOptions options = fastWheel();
    options.identity = identity.isEmpty() ? std::nullopt : std::optional<QChar>(identity.at(0));
    options.position = position;
    return options;
}

// Latin-1 gives one byte per character, so a data message keeps its length on the line.
QByteArray wire(const QString& text) {
    return text.toLatin1();
}

} // namespace

// Qt Test runs the private slots as tests, and before each one it calls the slot of the same name
// ending in _data, if there is one, to fill its table. The class has no fields: each test builds
// its own rig, adapter or program, so no state passes from one test or row to the next.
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
    void aByteNextToTheNameBlock_data();
    void aByteNextToTheNameBlock();
    void aBlockInTwoPiecesFarApart_data();
    void aBlockInTwoPiecesFarApart();
    void aRadioLinkHandsOverInBatches();
    void oneBytePerRead();
    void repliesComeLateInTheirOrder_data();
    void repliesComeLateInTheirOrder();
    void noiseThatBeginsNoReply();
    void conversations_data();
    void conversations();
    void programCyclesThePower_data();
    void programCyclesThePower();
    void programTakesTheLineOptions_data();
    void programTakesTheLineOptions();
};

namespace {

// Each read the adapter hands over, in order, as bytes.
struct Reads {
    QList<QByteArray> reads;
    // Declared after the list its callback appends to, so the list is built first and destroyed
    // last. The callback holds this object's address, so a Reads must stay where it was built.
    AdapterLine adapter;
    explicit Reads(AdapterOptions options)
        : adapter([this](const QByteArray& bytes) { reads.append(bytes); }, options) {}
};

// Which one-time instruction the adapter gets before the replies are said.
enum class Script { None, SplitAfter3, DropStar, JoinTwo };

} // namespace

// QFETCH and addColumn() carry values in a QVariant, which needs these types registered. The macro
// specialises a template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(BlockNoise)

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
    // A wheel without identity answers with two characters, "EN", not with one letter or with
    // silence.
    QTest::newRow("no identity") << "" << 1 << QByteArray("WIDENT") << QStringList{"WIDENT"}
                                 << QByteArray("EN");
    QTest::newRow("name block") << "A" << 1 << QByteArray("WREAD ") << QStringList{"WREAD "}
                                << DefaultBlock;
    QTest::newRow("home") << "A" << 3 << QByteArray("WHOME ") << QStringList{"WHOME "}
                          << QByteArray("*");
    // A move over no distance still ends with its "*", as does a WGOTO to the current slot below.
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
    // A blank where the slot digit belongs makes a bad slot, ER02, and not an unknown command,
    // ER01.
    QTest::newRow("goto blank") << "A" << 1 << QByteArray("WGOTO ") << QStringList{"WGOTO "}
                                << QByteArray("ER02");
    QTest::newRow("unknown command")
        << "A" << 1 << QByteArray("WXXXXX") << QStringList{"WXXXXX"} << QByteArray("ER01");
    // Six bytes are taken as one command whatever they are: the second "W" belongs to this one and
    // does not begin a new command.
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
    // The log keeps the star and the names but not the carriage return and line feed, hence
    // chopped(2). Neither the load nor the data message is answered, so the WREAD behind them
    // shows that the names were taken.
    QTest::newRow("data message after load")
        << "A" << 1 << QByteArray("WLOADA") + wire(dataMessage) + "WREAD "
        << QStringList{"WLOADA", dataMessage.chopped(2), "WREAD "}
        << QByteArray("RED     GREEN   BLUE    UV      IR      ");
    // The names are taken without a WLOAD before them, even by a wheel that has no identity.
    QTest::newRow("data message alone")
        << "" << 1 << wire(dataMessage) + "WREAD " << QStringList{dataMessage.chopped(2), "WREAD "}
        << QByteArray("RED     GREEN   BLUE    UV      IR      ");
    // "RED     GREEN" has 13 characters, so 27 blanks follow to make the forty of a block.
    QTest::newRow("short data message fills with blanks")
        << "A" << 1 << QByteArray("*RED     GREEN\r\nWREAD ")
        << QStringList{"*RED     GREEN", "WREAD "}
        << QByteArray("RED     GREEN                           ");
    // The length is given because the string holds a NUL, at which the plain constructor would
    // stop after two bytes. A lower-case "w" does not begin a command, so nothing ahead of the
    // capital "W" is logged or answered.
    QTest::newRow("noise before a command")
        << "A" << 2 << QByteArray("\r\n\x00wfiltr \xff WFILTR", 18) << QStringList{"WFILTR"}
        << QByteArray("2");
    // A star and 42 more bytes are 43, the length of a full data message (1 + 40 + 2), but there
    // is no line end. The wheel drops them without a log entry or an answer and still reads the
    // WIDENT that follows.
    QTest::newRow("stray star without line end")
        << "A" << 1 << QByteArray("*") + QByteArray(42, 'x') + "WIDENT" << QStringList{"WIDENT"}
        << QByteArray("A");
    // No separator is needed between commands: 18 bytes are three commands, answered in order with
    // "5", "D" and "ER01".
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
    // The log shows that the bytes were cut into the right inputs, which the replies alone would
    // not show for commands that have no answer.
    QTRY_COMPARE(rig.wheel().received(), logged);
    QTRY_COMPARE(rig.line().heard(), reply);
    QTRY_VERIFY(!rig.wheel().isMoving());
    // With an empty expected reply the comparison above holds from the start. The marker settles
    // it: a reply too many would stand before it and make the comparison below fail.
    rig.mark();
    QTRY_COMPARE(rig.line().heard(), reply + Marker);
}

void TestWheelSim::scriptedSession() {
    Rig rig;
    SlaveEnd& line = rig.line();
    WheelSimulator& wheel = rig.wheel();

    QVERIFY(line.send("WSMODE"));
    // WSMODE has no answer to wait for, so the wheel's own state is watched. The same goes for the
    // names and for WEXITS further down.
    QTRY_VERIFY(wheel.serialMode());

    QVERIFY(line.send("WHOME "));
    QTRY_COMPARE(line.heard(), QByteArray("*"));
    // Cleared after each answer, so that the next comparison sees one reply alone.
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
    // The load and its data message go out in one write with nothing between them; the wheel has
    // to part them by itself.
    QVERIFY(line.send("WLOADA*CLEAR   RED     GREEN   BLUE    ND 0.3  \r\n"));
    QTRY_COMPARE(wheel.names(), loaded);
    QVERIFY(line.send("WREAD "));
    QTRY_COMPARE(line.heard(), QByteArray("CLEAR   RED     GREEN   BLUE    ND 0.3  "));
    line.forget();

    QVERIFY(line.send("WEXITS"));
    QTRY_VERIFY(!wheel.serialMode());
    // forget() clears only what the line heard. The wheel's log runs over the whole session and
    // holds the data message as an entry of its own.
    QCOMPARE(
        wheel.received(),
        (QStringList{"WSMODE", "WHOME ", "WFILTR", "WGOTO3", "WFILTR", "WIDENT", "WREAD ", "WLOADA",
                     "*CLEAR   RED     GREEN   BLUE    ND 0.3  ", "WREAD ", "WEXITS"}));
}

void TestWheelSim::reportsOldPositionDuringMove() {
    WheelOptions options = fastWheel();
    options.motionTime = 100ms; // four positions: long enough to ask in the middle
    Rig rig(options);

    // Both commands go in one write, so the question is put while the move runs. It is answered at
    // once with the old slot, "1", and the "*" follows when the move has ended.
    QVERIFY(rig.line().send("WGOTO5WFILTR"));
    QTRY_COMPARE(rig.line().heard(), QByteArray("1*"));
    QCOMPARE(rig.wheel().position(), 5);
    QVERIFY(rig.line().send("WFILTR"));
    QTRY_COMPARE(rig.line().heard(), QByteArray("1*5"));
}

void TestWheelSim::queuesMovesBehindEachOther() {
    Rig rig;
    // The signal's first argument is the slot at which the move ended.
    QSignalSpy completed(&rig.wheel(), &WheelSimulator::moveCompleted);

    QVERIFY(rig.line().send("WGOTO5WHOME WGOTO2"));
    // The slots come as asked: 5, then 1 for WHOME, then 2. If a new move replaced the one still
    // running, there would be fewer than three signals and the wait would run out.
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
    // The cut falls after two of the five names. The wheel must keep the star and 16 characters
    // and join the rest to them.
    QTest::newRow("data message") << QByteArray("WIDENT*NEW 1   NEW 2   ")
                                  << QByteArray("NEW 3   NEW 4   NEW 5   \r\nWREAD ")
                                  << QByteArray("ANEW 1   NEW 2   NEW 3   NEW 4   NEW 5   ");
    // The carriage return alone does not end the message; it must be held until the line feed
    // comes with the second part.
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
    // Sent only after the "A" has been heard. Sent earlier, both parts could reach the wheel in
    // one read, and nothing would have had to be held.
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
    // Nine inputs: eight commands and the data message. The unknown command, the bad slot and the
    // load for another wheel are logged like the others, and the data message after that load is
    // still taken.
    QTRY_COMPARE(rig.wheel().received().size(), 9);
    QTRY_COMPARE(rig.wheel().position(), 3);
    QVERIFY(rig.wheel().serialMode());
    QCOMPARE(rig.wheel().names(), loaded);
    rig.mark();
    // The move has ended by now, since the position is 3, so a "*" wrongly said would stand ahead
    // of the marker.
    QTRY_COMPARE(rig.line().heard(), Marker);
}

void TestWheelSim::answersAgainAfterThePortWasClosed() {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    // Opened by hand because a Rig keeps the program's end open for as long as it lives, and this
    // test has to close it.
    QVERIFY(openpty(&master, &slave, name, nullptr, nullptr) == 0);
    // Declared before the wheel, so the descriptor is closed only after the wheel that uses it is
    // gone.
    const auto closeMaster = qScopeGuard([master] { ::close(master); });
    ::close(slave); // no one holds the program's end: the master reads as hung up

    WheelSimulator wheel(master, fastWheel());
    QSignalSpy hungUp(&wheel, &WheelSimulator::hungUp);
    QTRY_COMPARE(hungUp.size(), 1);

    // The program comes and goes: every time it closes the port the wheel waits for it again.
    for (int connection = 1; connection <= 2; ++connection) {
        {
            // The inner block ends the life of the line, and its destructor closes the port; that
            // is the hangup awaited below.
            SlaveEnd line(QString::fromLocal8Bit(name));
            QVERIFY(line.isOpen());
            QVERIFY(line.send("WIDENT"));
            QTRY_COMPARE(line.heard(), QByteArray("A"));
        }
        // One hangup from the start, when no one held the line, and one for each closed
        // connection: 2 after the first, 3 after the second.
        QTRY_COMPARE(hungUp.size(), 1 + connection);
    }
}

void TestWheelSim::programServesThePrintedDevice() {
    QProcess program;
    // The comma at the end makes an empty fifth name. "LONGPASS9" has nine characters, one more
    // than a name can hold.
    vektest::start(program, simulator(),
                   {"--id", "C", "--motion-ms", "10", "--names", "RED,GREEN,BLUE,LONGPASS9,"});
    // The program prints the path of its device as its first line of output; there is nothing to
    // open before that.
    QTRY_VERIFY(program.canReadLine());
    const QString path = QString::fromLocal8Bit(program.readLine().trimmed());
    QVERIFY2(QFile::exists(path), qPrintable(path));

    SlaveEnd line(path);
    QVERIFY(line.isOpen());
    QVERIFY(line.send("WIDENTWREAD WHOME "));
    // The identity "C", then the block, with the fourth name cut to "LONGPASS" and the fifth made
    // of eight blanks, then the "*" of the home move.
    QTRY_COMPARE(line.heard(), QByteArray("CRED     GREEN   BLUE    LONGPASS        *"));

    program.terminate();
    QTRY_COMPARE(program.state(), QProcess::NotRunning);
    // terminate() sends SIGTERM, which would kill a program that does not handle it. NormalExit
    // and code 0 show that the program ended by itself.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // The log on standard error puts the commands in quotes, so that the blank at the end of
    // "WHOME " can be seen.
    QVERIFY(program.readAllStandardError().contains("\"WHOME \""));
}

// A link where the settings map the port, as udev makes a by-id link, and the device in a group
// that may open it, as udev gives serial adapters to dialout; the link goes with the program.
void TestWheelSim::programStandsWhereAnAdapterWould() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The temporary directory is empty, so the directories above the link have to be made by the
    // program.
    const QString link = dir.filePath(QStringLiteral("serial/by-id/usb-wheel"));
    // The test's own group, because an ordinary user may give a file only to a group he belongs
    // to.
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
    // stat() follows the link, so the group and the mode checked below are those of the device,
    // not of the link.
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
    // exists() follows the link and is false for one that points nowhere. Only isSymLink() would
    // notice a link left behind after its device has gone.
    QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());
}

void TestWheelSim::programRejectsBadOptions_data() {
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("identity beyond E") << QStringList{"--id", "F"};
    QTest::newRow("identity of two letters") << QStringList{"--id", "AB"};
    QTest::newRow("motion time not a number") << QStringList{"--motion-ms", "fast"};
    QTest::newRow("negative motion time") << QStringList{"--motion-ms", "-5"};
    // A wheel has five names, so one too few and one too many are both refused. An empty name, as
    // used above, still counts.
    QTest::newRow("four names") << QStringList{"--names", "A,B,C,D"};
    QTest::newRow("six names") << QStringList{"--names", "A,B,C,D,E,F"};
    QTest::newRow("a group the system does not have")
        << QStringList{"--group", "no-such-group-of-vek"};
    QTest::newRow("noise beside the block") << QStringList{"--block-noise", "beside"};
    QTest::newRow("a noise byte of three digits") << QStringList{"--block-noise-byte", "1ff"};
    QTest::newRow("a noise byte not in hex") << QStringList{"--block-noise-byte", "zz"};
    QTest::newRow("a batch range upside down") << QStringList{"--batch-ms", "100-64"};
    QTest::newRow("a range of three bounds") << QStringList{"--answer-delay-ms", "1-2-3"};
    QTest::newRow("an answer delay not a number") << QStringList{"--answer-delay-ms", "soon"};
    // Each option is valid alone, but both decide when bytes are handed over.
    QTest::newRow("batches and byte gaps at once")
        << QStringList{"--batch-ms", "64-100", "--byte-gap-ms", "5"};
    QTest::newRow("negative noise") << QStringList{"--noise-per-s", "-1"};
    // Number parsers commonly accept "nan", and a test for values below 0 does not catch it,
    // because such a comparison with NaN is false.
    QTest::newRow("noise not a number") << QStringList{"--noise-per-s", "nan"};
    QTest::newRow("a baud rate not a number") << QStringList{"--baud", "fast"};
    QTest::newRow("negative power-off time") << QStringList{"--power-off-ms", "-5"};
    QTest::newRow("a late end not a number") << QStringList{"--end-late-ms", "later"};
}

void TestWheelSim::programRejectsBadOptions() {
    QFETCH(QStringList, arguments);

    QProcess program;
    vektest::start(program, simulator(), arguments);
    QTRY_COMPARE(program.state(), QProcess::NotRunning);
    // NormalExit tells a refusal from a crash, which would also end the program.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY(program.exitCode() != 0);
    // No device path may be printed, since whoever starts the program takes its first line for a
    // port that is ready.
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
    // The cut leaves the "1" behind, and the "*" said right after it joins it: "ER0", then "1*".
    QTest::newRow("an error cut after its third character")
        << 0 << Script::SplitAfter3 << QList<QByteArray>{"ER01", "*"}
        << QList<QByteArray>{"ER0", "1*"};
    QTest::newRow("cut, with latency")
        << 4 << Script::SplitAfter3 << QList<QByteArray>{"ER01"} << QList<QByteArray>{"ER0", "1"};
    // Only the first "*" is lost; the script is then used up and the second one gets through.
    QTest::newRow("a lost end") << 0 << Script::DropStar << QList<QByteArray>{"*", "1", "*"}
                                << QList<QByteArray>{"1", "*"};
    // "C" is held until "1" has been said. The third reply is outside the count and goes alone.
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
    // The zeros turn off cutting and losing at random, so what happens is decided by the script
    // alone.
    Reads line({std::chrono::milliseconds(latencyMs), 0, 0, 1});
    // The instructions apply to what is said after them, so they have to be given before the first
    // reply.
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
    // Longer than the longest latency in the table, 16 ms, so a read handed over late would be
    // seen.
    QTest::qWait(30); // nothing more comes
    QCOMPARE(line.reads, reads);
    QCOMPARE(line.adapter.dropped(), script == Script::DropStar ? 1 : 0);
}

// Cut and lost at random, by the seed: every byte that is not lost arrives, in order, and the
// same seed loses the same replies.
void TestWheelSim::theAdapterCutsAndLosesRepeatably() {
    const auto run = [](quint32 seed) {
        // On the heap because the adapter's callback holds the address of the Reads, which must
        // not move.
        auto line = std::make_unique<Reads>(AdapterOptions{0ms, 3, 10, seed});
        QByteArray expected;
        for (int i = 0; i < 200; ++i) {
            // Even turns say "*", odd ones an error reply: turn 7 says "ER07". The two kinds can
            // be told apart and counted in the joined bytes.
            const QByteArray reply = i % 2 ? QByteArray("ER0") + char('0' + i % 10) : "*";
            // Whether a reply is lost shows in dropped() as soon as send() returns. The expected
            // bytes are thus built from the replies that were kept.
            const int lost = line->adapter.dropped();
            line->adapter.send(reply);
            if (line->adapter.dropped() == lost)
                expected += reply;
            // Runs the event loop, so that the adapter can hand over between the replies.
            QTest::qWait(1);
        }
        // The result is left unchecked because the caller compares the same bytes and shows the
        // difference. QVERIFY could not stand here: it returns without a value, and this lambda
        // returns one.
        [[maybe_unused]] const bool whole =
            QTest::qWaitFor([&] { return line->reads.join() == expected; }, 1000);
        return std::make_pair(line->reads, expected);
    };
    const auto [reads, arrived] = run(7);
    QCOMPARE(reads.join(), arrived);
    // Some were cut in two: a read ends inside an error reply.
    QVERIFY(std::any_of(reads.begin(), reads.end(), [](const QByteArray& read) {
        // The three places at which a reply of four characters can be cut: after one, two or three
        // of them.
        return read.endsWith('E') || read.endsWith("ER") || read.endsWith("ER0");
    }));
    // Each "*" and each "ER0" stands for one reply that arrived, and no error reply contains a
    // star. What is missing from 200 was lost.
    const qsizetype lost = 200 - (arrived.count('*') + arrived.count("ER0"));
    // One in ten of 200 is about 20; the bounds leave wide room for chance.
    QVERIFY2(lost > 5 && lost < 40, qPrintable(QString::number(lost)));
    // Only the bytes that arrived are compared, not the reads, because how bytes gather into reads
    // also depends on timing.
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
    // "ER05" refuses the move, and the "3" behind it answers WFILTR: the wheel has not left its
    // slot.
    QTest::newRow("a move refused") << int(WheelFault::RefusedMove)
                                    << QList<QByteArray>{"WGOTO4", "WFILTR"} << QByteArray("ER053");
    // The wheel says "*" as if it had arrived. That it stands at 2 and not at 4 shows only in its
    // position.
    QTest::newRow("a move that stops short")
        << int(WheelFault::Jammed) << QList<QByteArray>{"WGOTO4"} << QByteArray("*");
    // WREAD was sent first, but the answer to WFILTR overtakes the block.
    QTest::newRow("a block later than the question after it")
        << int(WheelFault::LateBlock) << QList<QByteArray>{"WREAD ", "WFILTR"}
        << "3" + DefaultBlock;
}

void TestWheelSim::faultsOfTheWheel() {
    QFETCH(int, fault);
    QFETCH(QList<QByteArray>, sent);
    QFETCH(QByteArray, heard);
    WheelOptions options = fastWheel();
    // Not the default slot 1, so a WSMODE answered with "3" can only come from the slot.
    options.position = 3;
    if (fault == int(WheelFault::ModeSlot))
        options.modeAnswer = ModeAnswer::Slot;
    if (fault == int(WheelFault::ModeDone))
        options.modeAnswer = ModeAnswer::Done;
    if (fault == int(WheelFault::LateBlock))
        options.nameReadDelay = 100ms;
    Rig rig(options);
    // Set before the command goes out, because it applies to the next move the wheel is given.
    if (fault == int(WheelFault::RefusedMove))
        rig.wheel().refuseNextMove();
    if (fault == int(WheelFault::Jammed))
        rig.wheel().stopNextMoveAt(2);
    for (const QByteArray& command : sent)
        QVERIFY(rig.line().send(command));
    QTRY_COMPARE(rig.line().heard(), heard);
    QTRY_VERIFY(!rig.wheel().isMoving());
    // The refused move leaves the wheel at 3 and the jammed one stops at 2. The other rows do not
    // move it.
    QCOMPARE(rig.wheel().position(), fault == int(WheelFault::Jammed) ? 2 : 3);
}

// What the program reads when the wheel says a byte next to its name block: in the block's
// read, or a read of its own.
void TestWheelSim::aByteNextToTheNameBlock_data() {
    QTest::addColumn<BlockNoise>("where");
    QTest::addColumn<char>("byte");
    // 0 puts the byte into the block's own read; 150 sends it that many milliseconds apart.
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<QList<QByteArray>>("reads");
    // Built with a length, because the literal "\0" would give an empty array.
    const QByteArray nul(1, '\0');

    QTest::newRow("NUL before, in the same read")
        << BlockNoise::Before << '\0' << 0 << QList<QByteArray>{nul + DefaultBlock};
    QTest::newRow("NUL after, in the same read")
        << BlockNoise::After << '\0' << 0 << QList<QByteArray>{DefaultBlock + nul};
    QTest::newRow("a space after")
        << BlockNoise::After << ' ' << 0 << QList<QByteArray>{DefaultBlock + " "};
    QTest::newRow("0xff on both sides")
        << BlockNoise::Both << '\xff' << 0 << QList<QByteArray>{"\xff" + DefaultBlock + "\xff"};
    QTest::newRow("NUL before, a read of its own")
        << BlockNoise::Before << '\0' << 150 << QList<QByteArray>{nul, DefaultBlock};
    QTest::newRow("NUL after, a read of its own")
        << BlockNoise::After << '\0' << 150 << QList<QByteArray>{DefaultBlock, nul};
}

void TestWheelSim::aByteNextToTheNameBlock() {
    QFETCH(BlockNoise, where);
    QFETCH(char, byte);
    QFETCH(int, gapMs);
    QFETCH(QList<QByteArray>, reads);
    WheelOptions options = fastWheel();
    options.blockNoise = where;
    options.blockNoiseByte = byte;
    options.blockNoiseGap = std::chrono::milliseconds(gapMs);
    Rig rig(options);

    QVERIFY(rig.line().send("WREAD "));
    QTRY_COMPARE(bytesOf(rig.line().reads()), reads);
    // Apart by much more than the program waits for the rest of a reply (50 ms), with room for
    // a read that the test made late.
    QVERIFY(rig.line().reads().size() == 1 || shortestGap(rig.line().reads()) >= gapMs / 2);
    QTRY_COMPARE(rig.wheel().received(), QStringList{"WREAD "});
    rig.mark();
    QTRY_COMPARE(rig.line().heard(), reads.join() + Marker);
}

// As a radio link hands over a block that came in two pieces: further apart than a framer
// that waits 50 ms for the rest of a reply.
void TestWheelSim::aBlockInTwoPiecesFarApart_data() {
    QTest::addColumn<bool>("scripted");
    QTest::newRow("cut after 20 characters, when the test says") << true;
    QTest::newRow("cut at random, as the options say") << false;
}

void TestWheelSim::aBlockInTwoPiecesFarApart() {
    QFETCH(bool, scripted);
    WheelOptions options = fastWheel();
    if (!scripted) {
        // One in 1 means that the block is cut for certain. The place is drawn, so the length of
        // the first piece is checked only in the scripted row.
        options.adapter.splitOneIn = 1;
        options.adapter.splitGap = 150ms;
    }
    Rig rig(options);
    if (scripted)
        rig.wheel().adapter().splitNext(20, DefaultBlock, 150ms);

    QVERIFY(rig.line().send("WREAD "));
    QTRY_COMPARE(rig.line().heard(), DefaultBlock);
    const QList<Read> reads = rig.line().reads();
    QCOMPARE(reads.size(), 2);
    if (scripted)
        QCOMPARE(reads.front().bytes, DefaultBlock.left(20));
    // 150 ms apart, less what a read that the test made late takes off: still far more than
    // the 50 ms a framer waits.
    QVERIFY2(shortestGap(reads) >= 120, qPrintable(QString::number(shortestGap(reads))));
}

// A radio link hands over what has come at the ticks of its clock: a block that takes longer
// on the wire than a tick comes in pieces, the reads a tick apart, every byte in its order.
void TestWheelSim::aRadioLinkHandsOverInBatches() {
    WheelOptions options = fastWheel();
    // The time between two ticks lies in this range, so the 200 ms of the block cannot fit between
    // two of them.
    options.adapter.batchEvery = {80ms, 100ms};
    options.adapter.byteTime = 5ms; // the block takes 200 ms: at least one tick falls inside
    Rig rig(options);

    QVERIFY(rig.line().send("WIDENTWREAD WFILTR"));
    const QByteArray said = "A" + DefaultBlock + "1";
    QTRY_COMPARE(rig.line().heard(), said);
    const QList<Read> reads = rig.line().reads();
    // "A", the block and "1" are 42 bytes, or 210 ms at 5 ms each. With ticks at most 100 ms apart
    // that cannot be handed over in two reads.
    QVERIFY(reads.size() >= 3);
    QVERIFY(std::none_of(reads.begin(), reads.end(),
                         [](const Read& read) { return read.bytes.contains(DefaultBlock); }));
    // A tick apart (80 ms at least), with room for a read that the test made late.
    QVERIFY2(shortestGap(reads) >= 60, qPrintable(QString::number(shortestGap(reads))));
}

// A line that forwards each byte as it comes: the block in forty reads.
void TestWheelSim::oneBytePerRead() {
    WheelOptions options = fastWheel();
    options.adapter.byteGap = {5ms, 10ms};
    Rig rig(options);
    QList<QByteArray> written;
    // Counted where the adapter hands the bytes over. The line may find several bytes waiting when
    // the test is late, so its own reads only have to be more than one.
    connect(&rig.wheel().adapter(), &AdapterLine::handedOver,
            [&written](const QByteArray& read) { written.append(read); });

    QVERIFY(rig.line().send("WIDENTWREAD "));
    const QByteArray said = "A" + DefaultBlock;
    QTRY_COMPARE(rig.line().heard(), said);
    // One byte per hand-over: 41 for the "A" and the forty characters of the block.
    QCOMPARE(written.size(), said.size());
    QCOMPARE(written.join(), said);
    QVERIFY(rig.line().reads().size() > 1);
}

// Late, by a time drawn for each reply, and never before the reply said before it.
void TestWheelSim::repliesComeLateInTheirOrder_data() {
    QTest::addColumn<int>("leastMs");
    QTest::addColumn<int>("mostMs");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("heard");
    // The last "1" comes ahead of the "*" although WHOME was sent before WFILTR. The "*" is said
    // only when the move ends, and by then the position has been asked and answered.
    QTest::newRow("0 to 120 ms, in their order")
        << 0 << 120 << QByteArray("WFILTRWIDENTWFILTRWIDENTWREAD WHOME WFILTR")
        << "1A1A" + DefaultBlock + "1*";
    QTest::newRow("150 to 200 ms, none sooner")
        << 150 << 200 << QByteArray("WIDENT") << QByteArray("A");
}

void TestWheelSim::repliesComeLateInTheirOrder() {
    QFETCH(int, leastMs);
    QFETCH(int, mostMs);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, heard);
    WheelOptions options = fastWheel();
    options.answerDelay = {std::chrono::milliseconds(leastMs), std::chrono::milliseconds(mostMs)};
    Rig rig(options);

    // Taken before the bytes go out, so the measured time can only be longer than the wheel's
    // delay, not shorter.
    const qint64 sentAt = rig.line().now();
    QVERIFY(rig.line().send(sent));
    QTRY_COMPARE(rig.line().heard(), heard);
    QVERIFY(rig.line().reads().front().at - sentAt >= leastMs);
}

// Noise of any byte value that no reply begins with, between the replies.
void TestWheelSim::noiseThatBeginsNoReply() {
    WheelOptions options = fastWheel();
    options.adapter.noisePerSecond = 400;
    Rig rig(options);

    QVERIFY(rig.line().send("WIDENT"));
    // At 400 noise bytes a second, 80 take about 0.2 s; the long limit is for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(rig.line().heard().size() >= 80 && rig.line().heard().contains('A'),
                             10000);
    QByteArray noise = rig.line().heard();
    // Removes one "A", the reply to WIDENT. A second one would have to be noise and would fail the
    // check below.
    noise.remove(noise.indexOf('A'), 1);
    QVERIFY(std::none_of(noise.begin(), noise.end(),
                         [](char byte) { return ReplyStarts.contains(byte); }));
    QSet<char> values(noise.begin(), noise.end());
    // ReplyStarts has 12 characters, which leaves 244 values for the noise. Forty different ones
    // among at least 80 bytes show that it is not a few values repeated.
    QVERIFY2(values.size() >= 40, qPrintable(QString::number(values.size())));
    QVERIFY(rig.line().reads().size() > 1);
}

namespace {

enum class Conversed { Plain, EndLate, SecondEnd, Strict, Echo };

// Plain changes nothing here; its conversations script single moves or the power by their steps.
WheelOptions conversedWheel(Conversed kind) {
    WheelOptions options = fastWheel();
    if (kind == Conversed::EndLate)
        options.endLate = 300ms;
    if (kind == Conversed::SecondEnd)
        options.secondEndAfter = 300ms;
    if (kind == Conversed::Strict)
        options.strictSerialMode = true;
    options.adapter.echo = kind == Conversed::Echo;
    return options;
}

// One step of a conversation: ">bytes" the program writes them, "<bytes" the line has heard
// exactly these since the start, "@n" the wheel has arrived at slot n, "=n" the wheel has
// heard n commands, "#" the marker follows whatever is on its way; "late", "twice" and
// "power" script the next move's end and a power cycle, "on" waits for the power to be back.
void step(Rig& rig, const QByteArray& step) {
    // The first character chooses the kind of step and the rest is its argument. The word steps
    // are compared whole, and none of them begins with one of the signs. An unknown step fails, so
    // a misspelt row cannot pass unnoticed.
    const QByteArray rest = step.mid(1);
    if (step.startsWith('>'))
        QVERIFY(rig.line().send(rest));
    else if (step.startsWith('<'))
        QTRY_COMPARE(rig.line().heard(), rest);
    else if (step.startsWith('@'))
        QTRY_COMPARE(rig.wheel().position(), rest.toInt());
    else if (step.startsWith('='))
        QTRY_COMPARE(rig.wheel().received().size(), rest.toInt());
    else if (step == "#")
        rig.mark();
    else if (step == "late")
        rig.wheel().endNextMoveLate(300ms);
    else if (step == "twice")
        rig.wheel().repeatNextEnd(300ms);
    else if (step == "power")
        rig.wheel().powerCycle(150ms);
    else if (step == "on")
        QTRY_VERIFY(rig.wheel().isPowered());
    else
        QFAIL(step.constData());
}

} // namespace

Q_DECLARE_METATYPE(Conversed)

void TestWheelSim::conversations_data() {
    QTest::addColumn<Conversed>("wheel");
    QTest::addColumn<QList<QByteArray>>("steps");
    const QByteArray names = "RED     GREEN   BLUE    UV      IR      ";

    // "@3" is reached 300 ms before the "*" is said, so the "3" that answers WFILTR is heard
    // first.
    QTest::newRow("an end that comes after the position")
        << Conversed::EndLate << QList<QByteArray>{">WGOTO3", "@3", ">WFILTR", "<3", "<3*"};
    // The second move is asked and finished while the first "*" is still held back, so the "4"
    // comes ahead of both stars.
    QTest::newRow("a late end after the next move was asked")
        << Conversed::EndLate
        << QList<QByteArray>{">WGOTO2", "@2", ">WGOTO4", "@4", ">WFILTR", "<4", "<4**"};
    QTest::newRow("the next move's end late, when the test says")
        << Conversed::Plain << QList<QByteArray>{"late", ">WGOTO3", "@3", ">WFILTR", "<3", "<3*"};
    // The first "*" comes on time, then the "2"; the second "*" follows 300 ms after the first and
    // belongs to no new move.
    QTest::newRow("an end said twice")
        << Conversed::SecondEnd << QList<QByteArray>{">WGOTO2", "<*", ">WFILTR", "<*2", "<*2*"};
    QTest::newRow("the next move's end twice, when the test says")
        << Conversed::Plain
        << QList<QByteArray>{"twice", ">WGOTO2", "<*", ">WFILTR", "<*2", "<*2*"};
    // The three commands are logged but neither answered nor obeyed: the "1" after WSMODE shows
    // that WGOTO3 did not move the wheel. The count reaches 7 with two more inputs each for
    // ">WSMODEWFILTR" and ">WEXITSWIDENT".
    QTest::newRow("strict: nothing but WSMODE out of serial mode")
        << Conversed::Strict
        << QList<QByteArray>{">WFILTRWIDENTWGOTO3", "=3", "#", "<#",  ">WSMODEWFILTR", "<#1",
                             ">WEXITSWIDENT",       "=7", "#", "<#1#"};
    // The WFILTR sent into the dark raises the count to 5 but gets no answer. The three commands
    // after the power is back are logged and ignored, so the marker stands alone. After WSMODE the
    // "1" shows that neither WGOTO5 nor WGOTO2 has moved the wheel for good.
    QTest::newRow("a power cycle: a move cut, back at 1 out of serial mode, names kept")
        << Conversed::Plain
        << QList<QByteArray>{">WSMODEWLOADA*" + names + "\r\n",
                             ">WGOTO5",
                             "=4",
                             "power",
                             ">WFILTR",
                             "=5",
                             "on",
                             ">WFILTRWGOTO2WREAD ",
                             "=8",
                             "#",
                             "<#",
                             ">WSMODEWFILTRWREAD ",
                             "<#1" + names};
    // Both commands come back whole before the first answer, because they were sent in one write.
    QTest::newRow("an echo ahead of each answer")
        << Conversed::Echo
        << QList<QByteArray>{">WFILTRWIDENT", "<WFILTRWIDENT1A", ">WGOTO2",
                             "<WFILTRWIDENT1AWGOTO2*"};
    // The echo belongs to the line and goes on without the wheel. The answer "1" comes only after
    // WSMODE, as after any power cycle.
    QTest::newRow("an echo while the wheel is dark")
        << Conversed::Echo
        << QList<QByteArray>{"power",   ">WFILTR", "<WFILTR",       "on",
                             ">WFILTR", "=2",      ">WSMODEWFILTR", "<WFILTRWFILTRWSMODEWFILTR1"};
}

void TestWheelSim::conversations() {
    QFETCH(Conversed, wheel);
    QFETCH(QList<QByteArray>, steps);
    Rig rig(conversedWheel(wheel));
    for (const QByteArray& each : steps) {
        step(rig, each);
        // A failed check inside step() returns only from step(). Without this test the loop would
        // go on with the following steps and report errors that come from the first one.
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QStringLiteral("at the step %1").arg(QString::fromLatin1(each))));
    }
}

// The power cycle of the program, by a signal or at a time: the wheel comes back at slot 1
// and takes nothing but WSMODE until it has had it.
void TestWheelSim::programCyclesThePower_data() {
    QTest::addColumn<bool>("bySignal");
    QTest::newRow("SIGUSR1") << true;
    QTest::newRow("at a time after start") << false;
}

void TestWheelSim::programCyclesThePower() {
    QFETCH(bool, bySignal);
    QProcess program;
    QStringList arguments{"--motion-ms", "10", "--power-off-ms", "100"};
    if (!bySignal)
        arguments << "--power-cycle-at-ms"
                  << "200";
    vektest::start(program, simulator(), arguments);
    // Runs also when a check fails and returns early, so that no simulator is left running.
    const auto stop = qScopeGuard([&program] {
        program.terminate();
        program.waitForFinished();
    });
    QTRY_VERIFY(program.canReadLine());
    SlaveEnd line(QString::fromLocal8Bit(program.readLine().trimmed()));
    QVERIFY(line.isOpen());
    QByteArray log;
    if (bySignal) {
        // Moves the wheel away from slot 1 first, so that the "1" at the end shows that the power
        // cycle brought it back.
        QVERIFY(line.send("WSMODEWGOTO3"));
        QTRY_COMPARE(line.heard(), QByteArray("*"));
        line.forget();
        QCOMPARE(::kill(program.processId(), SIGUSR1), 0);
    }
    // Each call returns only what has come since the last one, so the pieces are gathered. The
    // line about the power going off may stand in an earlier piece than the one awaited here.
    QTRY_VERIFY((log += program.readAllStandardError()).contains("power is back"));
    QVERIFY(log.contains("power is off"));

    QVERIFY(line.send("WFILTR"));
    QVERIFY(line.send("WSMODEWIDENTWFILTR"));
    QTRY_COMPARE(line.heard(), QByteArray("A1")); // no answer to the first WFILTR ever comes
}

// The options on the command line reach the wheel and its line.
void TestWheelSim::programTakesTheLineOptions_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("heard");
    QTest::addColumn<int>("notBeforeMs"); // after it was sent
    QTest::newRow("echo") << QStringList{"--echo"} << QByteArray("WIDENT") << QByteArray("WIDENTA")
                          << 0;
    // No noise byte is given, so this row also shows that NUL is the default.
    QTest::newRow("NUL before the block")
        << QStringList{"--block-noise", "before"} << QByteArray("WREAD ")
        << QByteArray(1, '\0') + DefaultBlock << 0;
    QTest::newRow("a space on both sides of the block, apart")
        << QStringList{"--block-noise",        "both", "--block-noise-byte", "0x20",
                       "--block-noise-gap-ms", "20"}
        << QByteArray("WREAD ") << " " + DefaultBlock + " " << 0;
    QTest::newRow("an end said twice")
        << QStringList{"--double-end-ms", "50"} << QByteArray("WGOTO2") << QByteArray("**") << 0;
    QTest::newRow("an end that comes late")
        << QStringList{"--end-late-ms", "300"} << QByteArray("WGOTO2") << QByteArray("*") << 300;
    // One "A" for two WIDENTs: the one before WSMODE is not answered.
    QTest::newRow("strict serial mode") << QStringList{"--strict-serial-mode"}
                                        << QByteArray("WIDENTWSMODEWIDENT") << QByteArray("A") << 0;
    // Two options together: the batches decide how the bytes are cut, the delay when the first may
    // come.
    QTest::newRow("a radio link that answers late")
        << QStringList{"--batch-ms", "64-100", "--answer-delay-ms", "150-200"}
        << QByteArray("WIDENTWREAD WFILTR") << "A" + DefaultBlock + "1" << 150;
    QTest::newRow("a slow line") << QStringList{"--baud", "9600", "--latency-ms", "2"}
                                 << QByteArray("WREAD ") << DefaultBlock << 0;
    QTest::newRow("a byte per read") << QStringList{"--byte-gap-ms", "1-3"}
                                     << QByteArray("WIDENTWFILTR") << QByteArray("A1") << 0;
    QTest::newRow("a block cut in two far apart")
        << QStringList{"--split-one-in", "1", "--split-gap-ms", "100"} << QByteArray("WREAD ")
        << DefaultBlock << 0;
}

void TestWheelSim::programTakesTheLineOptions() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, heard);
    QFETCH(int, notBeforeMs);
    QProcess program;
    vektest::start(program, simulator(), QStringList{"--motion-ms", "10"} + arguments);
    const auto stop = qScopeGuard([&program] {
        program.terminate();
        program.waitForFinished();
    });
    QTRY_VERIFY(program.canReadLine());
    SlaveEnd line(QString::fromLocal8Bit(program.readLine().trimmed()));
    QVERIFY(line.isOpen());
    // Taken before sending, so that time lost in the test adds to the measured delay and cannot
    // hide an answer that came too soon.
    const qint64 sentAt = line.now();
    QVERIFY(line.send(sent));
    QTRY_COMPARE(line.heard(), heard);
    // There is a first read, because the comparison above has found bytes that are not empty.
    QVERIFY(line.reads().front().at - sentAt >= notBeforeMs);
}

// The class with Q_OBJECT is defined in this .cpp, so its moc output is included here, after the
// definition it refers to.
VEK_TEST(TestWheelSim)
#include "tst_wheelsim.moc"
