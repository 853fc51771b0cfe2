#include "HeardSoFar.h"
#include "LineState.h"
#include "Pty.h"
#include "ScriptedToolkit.h"
#include "TestMain.h"
#include "WheelSimulator.h"
#include "control/Controller.h"
#include "link/Protocol.h"
#include "stack/WheelStack.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::optional<QChar>)
Q_DECLARE_METATYPE(NameReadFault)

// The wheel's face over the real controller and serial component, with the wheel simulator
// on a pseudo-terminal: no window, no network. What the face reports is checked against
// what the wheel itself heard and holds.
class TestWheelFace : public QObject {
    Q_OBJECT
private slots:
    void init();
    void connectEndsOnceTheNamesAndIdentityAreIn_data();
    void connectEndsOnceTheNamesAndIdentityAreIn();
    void intentsReachTheWheel_data();
    void intentsReachTheWheel();
    void intentsNeedAConnection_data();
    void intentsNeedAConnection();
    void storedNamesAreTheWheelsAfterwards();
    void anotherPort();
    void movingUntilTheLastMoveAskedHasEnded();
    void panelAndFaceMovesReportTheSameChanges();
    void eachChangeIsToldOnceAndWhole();
    void deviceGoneIsEveryonesAnswer();
    void changesWaitWhileAPanelBoxIsOpen();
    void namesAtTheFace_data();
    void namesAtTheFace();
    void aConnectWhoseNameReadFailsFails_data();
    void aConnectWhoseNameReadFailsFails();
    void aConnectWhoseDeviceGoesFails_data();
    void aConnectWhoseDeviceGoesFails();
    void aRefusedLoadDoesNotEndTheHomeMove();
    void refusalsAreLoggedInBounds();
};

namespace {

struct FaceBench {
    Pty pty;
    std::unique_ptr<WheelSimulator> wheel;
    ScriptedToolkit scripted;
    WheelStack stack{scripted};
    Controller& controller = stack.controller();
    FilterWheel& face = stack.wheel();
    QList<FilterWheel::Severity> severities;
    QStringList notices;

    explicit FaceBench(WheelOptions options = {}) {
        if (options.motionTime == WheelOptions().motionTime)
            options.motionTime = 20ms;
        wheel = std::make_unique<WheelSimulator>(pty.masterFd(), options);
        qputenv("VEK_COM1", QFile::encodeName(pty.slavePath()));
        QObject::connect(&face, &FilterWheel::notice,
                         [this](FilterWheel::Severity severity, const QString& text) {
                             severities.append(severity);
                             notices.append(text);
                         });
        controller.formLoad();
    }

    QStringList heard() const { return wheel->received(); }
    QStringList heardSoFar() const { return ::heardSoFar(pty, *wheel); }
    bool settled() const { return face.state().ready() && !face.state().moving; }

    void connectWheel() {
        QVERIFY(face.connectWheel().ok());
        QTRY_VERIFY(settled());
    }
};

WheelOptions namedWheel() {
    WheelOptions options;
    options.names = {"CLEAR   ", "RED     ", "GREEN   ", "BLUE    ", "H-ALPHA "};
    return options;
}

enum class Intent { GoTo4, Next, Back, Home, ReadIdentity, ReadNames, Disconnect };

FilterWheel::Result ask(FilterWheel& face, Intent intent) {
    switch (intent) {
    case Intent::GoTo4:
        return face.goTo(4);
    case Intent::Next:
        return face.next();
    case Intent::Back:
        return face.back();
    case Intent::Home:
        return face.home();
    case Intent::ReadIdentity:
        return face.readIdentity();
    case Intent::ReadNames:
        return face.readNames();
    case Intent::Disconnect:
        return face.disconnectWheel();
    }
    return {};
}

} // namespace

void TestWheelFace::init() {
    qunsetenv("VEK_COM2");
    qunsetenv("VEK_COM9");
}

void TestWheelFace::connectEndsOnceTheNamesAndIdentityAreIn_data() {
    QTest::addColumn<std::optional<QChar>>("letter");
    QTest::addColumn<QString>("identity");
    QTest::newRow("wheel C") << std::optional<QChar>(u'C') << "C";
    QTest::newRow("a wheel without identity") << std::optional<QChar>() << "?";
}

// Connected at once, connecting until the home move has ended and the wheel's own names and
// identity are in: a client that waits for connecting to end finds names, a slot and the
// filter set.
void TestWheelFace::connectEndsOnceTheNamesAndIdentityAreIn() {
    QFETCH(std::optional<QChar>, letter);
    QFETCH(QString, identity);
    WheelOptions options = namedWheel();
    options.identity = letter;
    FaceBench b(options);
    QSignalSpy changed(&b.face, &FilterWheel::changed);
    bool settledBeforeHome = false;
    connect(&b.face, &FilterWheel::changed, this, [&] {
        if (b.face.state().ready() && !b.heard().contains("WREAD "))
            settledBeforeHome = true;
    });
    QVERIFY(b.face.connectWheel().ok());
    QVERIFY(b.face.state().connected);
    QVERIFY(b.face.state().connecting);
    QVERIFY(changed.count() > 0);
    QTRY_VERIFY(!b.face.state().connecting);
    QVERIFY(b.face.state().connectOutcome.ok());
    QCOMPARE(b.face.state().names,
             (QStringList{"CLEAR   ", "RED     ", "GREEN   ", "BLUE    ", "H-ALPHA "}));
    QCOMPARE(b.face.state().slot, 1);
    QCOMPARE(b.face.state().identity, identity);
    QVERIFY(b.face.state().linkAnswers);
    QCOMPARE(b.face.state().device, b.pty.slavePath());
    QCOMPARE(b.face.state().port, 1);
    QCOMPARE(b.heard().mid(0, 2), (QStringList{"WSMODE", "WHOME "}));
    QVERIFY(b.heard().indexOf(QStringLiteral("WIDENT")) >
            b.heard().indexOf(QStringLiteral("WREAD ")));
    QVERIFY(b.heard().indexOf(QStringLiteral("WREAD ")) > 0);
    QVERIFY(b.notices.contains(QStringLiteral("Connected on %1.").arg(b.pty.slavePath())));
    QVERIFY(b.scripted.boxes().isEmpty());
    QVERIFY2(!settledBeforeHome, "reported connected and settled before the names were read");
}

void TestWheelFace::intentsReachTheWheel_data() {
    QTest::addColumn<Intent>("intent");
    QTest::addColumn<QString>("heard");
    QTest::addColumn<int>("slot");
    QTest::newRow("go to slot 4") << Intent::GoTo4 << "WGOTO4" << 4;
    QTest::newRow("next from slot 1") << Intent::Next << "WGOTO2" << 2;
    QTest::newRow("back from slot 1") << Intent::Back << "WGOTO5" << 5;
    QTest::newRow("home") << Intent::Home << "WHOME " << 1;
    QTest::newRow("read the identity") << Intent::ReadIdentity << "WIDENT" << 1;
    QTest::newRow("read the names") << Intent::ReadNames << "WREAD " << 1;
    QTest::newRow("disconnect") << Intent::Disconnect << "WEXITS" << 1;
}

// From a connected wheel at slot 1: the command on the wire, then the wheel where the face
// says it is.
void TestWheelFace::intentsReachTheWheel() {
    QFETCH(Intent, intent);
    QFETCH(QString, heard);
    QFETCH(int, slot);
    FaceBench b;
    b.connectWheel();
    const qsizetype before = b.heard().size();
    QVERIFY(ask(b.face, intent).ok());
    QTRY_VERIFY(b.heard().size() > before);
    QCOMPARE(b.heard().at(before), heard);
    if (intent == Intent::Disconnect) {
        QVERIFY(!b.face.state().connected);
        QVERIFY(b.notices.contains(QStringLiteral("Disconnected.")));
        return;
    }
    QTRY_VERIFY(b.settled() && b.face.state().slot == slot);
    QCOMPARE(b.wheel->position(), slot);
    if (intent == Intent::ReadIdentity)
        QTRY_COMPARE(b.face.state().identity, QStringLiteral("A"));
    QVERIFY(b.scripted.boxes().isEmpty());
}

void TestWheelFace::intentsNeedAConnection_data() {
    QTest::addColumn<Intent>("intent");
    QTest::newRow("go to") << Intent::GoTo4;
    QTest::newRow("next") << Intent::Next;
    QTest::newRow("back") << Intent::Back;
    QTest::newRow("home") << Intent::Home;
    QTest::newRow("identity") << Intent::ReadIdentity;
    QTest::newRow("names") << Intent::ReadNames;
}

void TestWheelFace::intentsNeedAConnection() {
    QFETCH(Intent, intent);
    FaceBench b;
    const FilterWheel::Result refused = ask(b.face, intent);
    QCOMPARE(refused.status, FilterWheel::Status::NotConnected);
    QVERIFY(!refused.text.isEmpty());
    QCOMPARE(b.face.storeNames({"A", "B", "C", "D", "E"}).status,
             FilterWheel::Status::NotConnected);
    QCOMPARE(b.heardSoFar(), QStringList());
    QVERIFY(b.scripted.boxes().isEmpty());
}

// As Send Filter Data stores them: capitals, eight characters, the load command of the
// wheel's identity, then the home move; the names are then read back from the wheel.
void TestWheelFace::storedNamesAreTheWheelsAfterwards() {
    FaceBench b;
    b.connectWheel();
    QVERIFY(b.face.readIdentity().ok());
    QTRY_COMPARE(b.face.state().identity, QStringLiteral("A"));
    QCOMPARE(b.face.storeNames({"clear", "Red", "", "oiii wide", "H-alpha"}).status,
             FilterWheel::Status::Ok);
    const QStringList stored{"CLEAR   ", "RED     ", "        ", "OIII WID", "H-ALPHA "};
    const auto held = [&b] {
        const protocol::FilterNames names = b.wheel->names();
        return QStringList(names.begin(), names.end());
    };
    QTRY_COMPARE(held(), stored);
    QVERIFY(b.heard().contains(QStringLiteral("WLOADA")));
    QTRY_VERIFY(b.settled() && b.heard().count(QStringLiteral("WREAD ")) == 2);
    QTRY_COMPARE(b.face.state().names, stored);
    QCOMPARE(b.face.state().slot, 1); // homed
    QCOMPARE(b.face.storeNames({"ONE", "TWO"}).status, FilterWheel::Status::InvalidValue);
    QVERIFY(b.scripted.boxes().isEmpty());
}

// As Select Comm Port with the number given: the new device runs the wheel's line; an
// invalid port says what the box would have said, and the port in use stays in use.
void TestWheelFace::anotherPort() {
    FaceBench b;
    Pty second;
    linestate::setForeign(second.slavePath());
    WheelOptions options;
    options.motionTime = 20ms;
    WheelSimulator secondWheel(second.masterFd(), options);
    qputenv("VEK_COM2", QFile::encodeName(second.slavePath()));
    qputenv("VEK_COM9", "/nonexistent/vek-adapter");
    QVERIFY(b.face.usePort(2).ok());
    QCOMPARE(b.face.state().port, 2);
    QCOMPARE(b.face.state().device, second.slavePath());
    const termios line = linestate::read(second.slavePath());
    QVERIFY2(linestate::isWheelLine(line), qPrintable(linestate::describe(line)));
    const FilterWheel::Result invalid = b.face.usePort(9);
    QCOMPARE(invalid.status, FilterWheel::Status::Failed);
    QCOMPARE(invalid.number, 8002);
    QVERIFY2(invalid.text.startsWith(QStringLiteral("Invalid Port: COM 9")),
             qPrintable(invalid.text));
    QCOMPARE(b.face.state().port, 2);
    QCOMPARE(b.face.usePort(0).status, FilterWheel::Status::InvalidValue);
    QVERIFY(b.face.connectWheel().ok());
    QTRY_VERIFY(b.settled());
    QCOMPARE(secondWheel.received().first(), QStringLiteral("WSMODE"));
    QVERIFY(b.heard().isEmpty()); // nothing went to the first port's wheel
    QVERIFY(b.scripted.boxes().isEmpty());
}

// Two moves in flight: the wheel reports the end of the first, and its position poll is
// answered, while the wheel goes on to the second. Until the second has ended, the face
// never shows a settled wheel.
void TestWheelFace::movingUntilTheLastMoveAskedHasEnded() {
    WheelOptions slow;
    slow.motionTime = 120ms;
    FaceBench b(slow);
    b.connectWheel();
    QList<QPair<bool, int>> seen;
    connect(&b.face, &FilterWheel::changed, this, [&] {
        seen.append({b.face.state().moving, b.face.state().slot});
    });
    QVERIFY(b.face.goTo(2).ok());
    QVERIFY(b.face.goTo(5).ok());
    QTRY_VERIFY_WITH_TIMEOUT(b.wheel->position() == 5 && b.settled(), 5000);
    QCOMPARE(b.face.state().slot, 5);
    QVERIFY(seen.contains(qMakePair(true, 2))); // slot 2 reported on the way
    const auto firstSettled =
        std::find_if(seen.begin(), seen.end(), [](const auto& state) { return !state.first; });
    QVERIFY(firstSettled != seen.end());
    QCOMPARE(firstSettled->second, 5);
    QVERIFY(b.face.state().moveOutcome.ok());
}

// The same NEXT, once at the panel's handler and once through the face: the face reports
// the same changes, whoever asked.
void TestWheelFace::panelAndFaceMovesReportTheSameChanges() {
    FaceBench b;
    b.connectWheel();
    // Moving and the slot as they change: the display's changes come with the state too.
    QList<QPair<bool, int>> seen;
    connect(&b.face, &FilterWheel::changed, this, [&](const FilterWheel::State& state) {
        if (seen.isEmpty() || seen.last() != qMakePair(state.moving, state.slot))
            seen.append({state.moving, state.slot});
    });
    b.controller.cmdNextClick();
    QTRY_VERIFY(b.settled() && b.face.state().slot == 2);
    const QList<QPair<bool, int>> atThePanel = std::exchange(seen, {});
    QVERIFY(b.face.back().ok());
    QTRY_VERIFY(b.settled() && b.face.state().slot == 1);
    QCOMPARE(seen, (QList<QPair<bool, int>>{{true, 2}, {false, 1}}));
    QCOMPARE(atThePanel, (QList<QPair<bool, int>>{{true, 1}, {false, 2}}));
    QCOMPARE(
        b.notices.filter(QStringLiteral("At slot")),
        (QStringList{"At slot 1 (FILTER 1).", "At slot 2 (FILTER 2).", "At slot 1 (FILTER 1)."}));
    QVERIFY(b.scripted.boxes().isEmpty());
}

// Whoever moves the wheel, a reply is applied whole before the change is told: no state shows
// the wheel settled at a slot with another slot's name on the display, and no change is told
// twice.
void TestWheelFace::eachChangeIsToldOnceAndWhole() {
    FaceBench b(namedWheel());
    QList<FilterWheel::State> told;
    connect(&b.face, &FilterWheel::changed, this,
            [&](const FilterWheel::State& state) { told.append(state); });
    b.connectWheel();
    QVERIFY(b.face.goTo(3).ok());
    QTRY_VERIFY(b.settled() && b.face.state().slot == 3);
    QVERIFY(b.face.next().ok());
    QTRY_VERIFY(b.settled() && b.face.state().slot == 4);
    b.controller.cmdBackClick();
    QTRY_VERIFY(b.settled() && b.face.state().slot == 3);
    QVERIFY(b.face.readNames().ok());
    QTRY_VERIFY(b.heard().count(QStringLiteral("WFILTR")) >= 5 && b.settled());
    QVERIFY(told.size() > 5);
    for (qsizetype i = 0; i < told.size(); ++i) {
        const FilterWheel::State& state = told[i];
        if (i > 0)
            QVERIFY2(state != told[i - 1],
                     qPrintable(QStringLiteral("change %1 told twice").arg(i)));
        if (!state.ready() || state.moving || state.flashing || state.slot < 1)
            continue;
        QVERIFY2(state.display == spaceLetters(state.names[state.slot - 1]),
                 qPrintable(QStringLiteral("change %1: settled at slot %2, display \"%3\"")
                                .arg(i)
                                .arg(state.slot)
                                .arg(state.display)));
    }
}

// The device goes away: reads of the position say so, every intent gets the device's error
// (no box), and a connect that cannot reach the wheel leaves it disconnected.
void TestWheelFace::deviceGoneIsEveryonesAnswer() {
    FaceBench b;
    b.connectWheel();
    b.wheel.reset();
    b.pty.closeMaster();
    QTRY_VERIFY(!b.face.state().linkAnswers);
    const FilterWheel::Result problem = b.face.state().deviceProblem;
    QCOMPARE(problem.status, FilterWheel::Status::Failed);
    QCOMPARE(problem.number, 8018);
    const FilterWheel::Result move = b.face.goTo(2);
    QCOMPARE(move.number, 8018);
    QVERIFY(move.text.startsWith(QStringLiteral("Error 8018: ")));
    QVERIFY(b.notices.filter(QStringLiteral("Link lost")).size() == 1);
    QVERIFY(b.face.disconnectWheel().number == 8018); // "WEXITS" could not go out
    QVERIFY(!b.face.state().connected);
    const FilterWheel::Result reconnect = b.face.connectWheel();
    QCOMPARE(reconnect.number, 8018);
    QVERIFY(!b.face.state().connected);
    QVERIFY(!b.face.state().connecting);
    QVERIFY(b.scripted.boxes().isEmpty());
}

// The panel's user has the last word: while one of the panel's boxes waits, changes are
// refused and reads answered.
void TestWheelFace::changesWaitWhileAPanelBoxIsOpen() {
    FaceBench b;
    b.connectWheel();
    FilterWheel::Result move;
    b.scripted.whileNextBoxOpen([&] { move = b.face.goTo(3); });
    b.scripted.answerInput(QString()); // the port box, cancelled
    b.controller.mnuSelectCommPortClick();
    QCOMPARE(move.status, FilterWheel::Status::PanelBusy);
    QVERIFY(!b.heardSoFar().contains(QStringLiteral("WGOTO3")));
    QVERIFY(b.face.goTo(3).ok());
    QTRY_COMPARE(b.wheel->position(), 3);
}

void TestWheelFace::namesAtTheFace_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored"); // empty: refused
    QTest::newRow("a carriage return") << "X\rWGOTO4" << QString();
    QTest::newRow("a line feed") << "X\nWEXITS" << QString();
    QTest::newRow("another control character") << QStringLiteral("RED\u001B") << QString();
    QTest::newRow("a C1 control character") << QStringLiteral("RED\u0085") << QString();
    QTest::newRow("a letter beyond Latin-1") << QStringLiteral("H\u03B1") << QString();
    QTest::newRow("two UTF-16 units") << QStringLiteral("\U0001F31E") << QString();
    QTest::newRow("nine characters, cut") << "luminance"
                                          << "LUMINANC";
    QTest::newRow("sharp s, whose capital is two letters")
        << QStringLiteral("\u00DFeta") << QStringLiteral("\u00DFETA    ");
    QTest::newRow("y with diaeresis, whose capital Latin-1 lacks")
        << QStringLiteral("\u00FFb") << QStringLiteral("\u00FFB      ");
    QTest::newRow("micro sign, whose capital Latin-1 lacks")
        << QStringLiteral("5\u00B5m") << QStringLiteral("5\u00B5M     ");
    QTest::newRow("empty") << ""
                           << "        ";
    QTest::newRow("leading blanks kept") << "  uv"
                                         << "  UV    ";
}

// One rule for every front-end: checkName answers as storeNames does. A refused name sends
// no byte to the wheel; a stored one is what the wheel holds and the face then reports.
void TestWheelFace::namesAtTheFace() {
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    const FilterWheel::NameCheck check = FilterWheel::checkName(typed);
    QCOMPARE(check.ok(), !stored.isEmpty());
    QCOMPARE(check.stored, stored);
    FaceBench b;
    b.connectWheel();
    const qsizetype before = b.heard().size();
    const FilterWheel::Result result = b.face.storeNames({"A", typed, "C", "D", "E"});
    if (stored.isEmpty()) {
        QCOMPARE(result.status, FilterWheel::Status::InvalidValue);
        QCOMPARE(result.text,
                 QStringLiteral("The name of filter 2 cannot be stored: %1.").arg(check.refusal));
        QCOMPARE(b.heardSoFar().mid(before), QStringList());
        QVERIFY(!b.face.state().storing);
        return;
    }
    QVERIFY(result.ok());
    QTRY_COMPARE(b.wheel->names()[1], stored);
    QTRY_VERIFY(!b.face.state().storing);
    QVERIFY(b.face.state().storeOutcome.ok());
    QCOMPARE(b.face.state().names[1], stored);
}

void TestWheelFace::aConnectWhoseNameReadFailsFails_data() {
    QTest::addColumn<NameReadFault>("fault");
    QTest::addColumn<QString>("reason"); // how it begins
    QTest::addColumn<QString>("came");   // and then, perhaps, the answer to the position poll
    const QString late = "The wheel did not send its filter names within 0.3 s";
    QTest::newRow("refused") << NameReadFault::Refused
                             << "The wheel refused to send its filter names: \"ER04\"."
                             << "";
    QTest::newRow("cut short") << NameReadFault::Short << late << "CLEAR   RED ";
    QTest::newRow("not answered") << NameReadFault::Silent << late << "";
}

// The connect fails in its time with the reason, is never connected meanwhile, and leaves
// nothing behind: the next connect comes through with the wheel's names.
void TestWheelFace::aConnectWhoseNameReadFailsFails() {
    QFETCH(NameReadFault, fault);
    QFETCH(QString, reason);
    QFETCH(QString, came);
    WheelOptions options = namedWheel();
    options.nameReadFaults = {fault};
    FaceBench b(options);
    b.controller.setNameReadLimit(300ms);
    bool reportedConnected = false;
    connect(&b.face, &FilterWheel::changed, this,
            [&] { reportedConnected |= b.face.state().ready(); });
    QVERIFY(b.face.connectWheel().ok());
    QTRY_VERIFY_WITH_TIMEOUT(!b.face.state().connecting, 3000);
    QVERIFY(!reportedConnected);
    QVERIFY(!b.face.state().connected);
    const QString outcome = b.face.state().connectOutcome.text;
    QVERIFY2(outcome.startsWith(reason), qPrintable(outcome));
    QVERIFY2(came.isEmpty() || outcome.contains(QStringLiteral("instead it sent \"") + came),
             qPrintable(outcome));
    QVERIFY(b.heardSoFar().contains(QStringLiteral("WEXITS")));
    b.connectWheel();
    QVERIFY(b.face.state().connectOutcome.ok());
    QCOMPARE(b.face.state().names,
             (QStringList{"CLEAR   ", "RED     ", "GREEN   ", "BLUE    ", "H-ALPHA "}));
    QVERIFY(b.scripted.boxes().isEmpty());
}

void TestWheelFace::aConnectWhoseDeviceGoesFails_data() {
    QTest::addColumn<QString>("goesAt");  // the command after which the device goes
    QTest::addColumn<QString>("outcome"); // how the connect's outcome begins
    QTest::newRow("during the home move") << "WHOME "
                                          << "Error 80";
    QTest::newRow("during the name read")
        << "WREAD "
        << "The device went away before the wheel sent its filter names.";
    QTest::newRow("while the identity is asked") << "WIDENT"
                                                 << "Error 80";
}

// The device goes away during the connect: the connect fails at once and says why, and is never
// said to have come through; once the adapter is back where its link says, the next connect
// comes through.
void TestWheelFace::aConnectWhoseDeviceGoesFails() {
    QFETCH(QString, goesAt);
    QFETCH(QString, outcome);
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("vek-adapter"));
    FaceBench b(namedWheel());
    QVERIFY(QFile::link(b.pty.slavePath(), link));
    qputenv("VEK_COM1", QFile::encodeName(link));
    b.controller.choosePort(1); // opened again by the link, a name that stays the adapter's
    QCOMPARE(b.face.state().device, link);
    connect(b.wheel.get(), &WheelSimulator::commandReceived, this, [&](const QString& command) {
        if (command == goesAt)
            QMetaObject::invokeMethod(
                this,
                [&] {
                    b.wheel.reset();
                    b.pty.closeMaster();
                },
                Qt::QueuedConnection);
    });
    QVERIFY(b.face.connectWheel().ok());
    QTRY_VERIFY(!b.face.state().connecting);
    QVERIFY(!b.face.state().connected);
    QVERIFY2(b.face.state().connectOutcome.text.startsWith(outcome),
             qPrintable(b.face.state().connectOutcome.text));
    Pty back;
    WheelOptions options = namedWheel();
    options.motionTime = 20ms;
    WheelSimulator wheelBack(back.masterFd(), options);
    QFile::remove(link);
    QVERIFY(QFile::link(back.slavePath(), link));
    QTRY_VERIFY(b.face.state().deviceProblem.ok());
    QVERIFY2(b.notices.filter(QStringLiteral("Connected on")).isEmpty(),
             qPrintable(b.notices.join(u'\n')));
    QVERIFY(b.face.connectWheel().ok());
    QTRY_VERIFY(b.settled());
    QCOMPARE(b.face.state().names,
             (QStringList{"CLEAR   ", "RED     ", "GREEN   ", "BLUE    ", "H-ALPHA "}));
    QCOMPARE(b.notices.filter(QStringLiteral("Connected on")).size(), 1);
}

// The wheel refuses the load command that comes before the names (ER03) and homes: the home
// move ends with the wheel's "*", not with the refusal, and only then are the names read back.
void TestWheelFace::aRefusedLoadDoesNotEndTheHomeMove() {
    WheelOptions options;
    options.refuseLoads = true;
    options.motionTime = 150ms;
    options.position = 4;
    FaceBench b(options);
    b.connectWheel();
    QVERIFY(b.face.goTo(4).ok());
    QTRY_VERIFY(b.settled() && b.face.state().slot == 4);
    QVERIFY(b.face.readIdentity().ok());
    QTRY_COMPARE(b.face.state().identity, QStringLiteral("A"));
    bool homedBeforeTheRead = false;
    connect(b.wheel.get(), &WheelSimulator::commandReceived, this, [&](const QString& command) {
        if (command == QLatin1String("WREAD "))
            homedBeforeTheRead = b.wheel->position() == 1 && !b.wheel->isMoving();
    });
    QVERIFY(b.face.storeNames({"one", "two", "three", "four", "five"}).ok());
    QVERIFY(b.face.state().moving);
    QTRY_VERIFY(!b.face.state().storing);
    QVERIFY(homedBeforeTheRead);
    QVERIFY(b.face.state().storeOutcome.ok());
    QVERIFY(b.face.state().moveOutcome.ok());
    QCOMPARE(b.face.state().names,
             (QStringList{"ONE     ", "TWO     ", "THREE   ", "FOUR    ", "FIVE    "}));
    // Stored through the face, the wheel ends at the slot it was at.
    QCOMPARE(b.face.state().slot, 4);
    QCOMPARE(b.wheel->position(), 4);
}

// The first few refusals of each window are logged as they come, then one line counts the
// rest; none of them is a notice, which clients other than the refused one would hear.
void TestWheelFace::refusalsAreLoggedInBounds() {
    FaceBench b;
    b.face.setRefusalWindow(200ms);
    QStringList logged;
    connect(&b.face, &FilterWheel::logged, this,
            [&](FilterWheel::Severity, const QString& text) { logged.append(text); });
    for (int i = 1; i <= 1000; ++i)
        b.face.refused(QStringLiteral("refusal %1").arg(i));
    QCOMPARE(logged,
             (QStringList{"refusal 1", "refusal 2", "refusal 3", "refusal 4", "refusal 5"}));
    QTRY_COMPARE(logged.size(), 6);
    QVERIFY2(logged.last().startsWith(QStringLiteral("995 more requests were refused")),
             qPrintable(logged.last()));
    b.face.refused(QStringLiteral("refusal 1001"));
    QCOMPARE(logged.last(), QStringLiteral("refusal 1001"));
    QVERIFY(b.notices.filter(QStringLiteral("refusal")).isEmpty());
}

VEK_TEST(TestWheelFace)
#include "tst_wheelface.moc"
