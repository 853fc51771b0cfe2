#include "LineBench.h"
#include "TestMain.h"

#include <QAction>
#include <QJsonArray>

using namespace std::chrono_literals;

// The wheel behind a USB adapter, as it really is: replies gathered in one read, cut in two,
// lost, noise between them, and wheels that answer what the program does not expect. Each
// case is seen where users see it: the Alpaca and INDI clients' answers over their sockets,
// the panel's display, and the bytes the wheel heard.
class TestRealLine : public QObject {
    Q_OBJECT
private slots:
    void aSplitErrorIsNoPosition_data();
    void aSplitErrorIsNoPosition();
    void noIdentityCutAfterItsE();
    void eachMoveEndsWithItsOwnEnd_data();
    void eachMoveEndsWithItsOwnEnd();
    void aMoveThatStopsElsewhereIsAnError();
    void whatComesBeforeTheBlockIsNotInIt_data();
    void whatComesBeforeTheBlockIsNotInIt();
    void aWheelThatAnswersTheModeSwitch_data();
    void aWheelThatAnswersTheModeSwitch();
    void theProbeGoesOnWhileTheWheelIsSilent();
    void noFlashOutlivesTheMoveLimit();
};

enum class Cut { AfterCode1, AfterE };
Q_DECLARE_METATYPE(Cut)

void TestRealLine::aSplitErrorIsNoPosition_data() {
    QTest::addColumn<Cut>("cut");
    QTest::addColumn<int>("latencyMs");
    QTest::newRow("ER0, then 5, at 16 ms") << Cut::AfterCode1 << 16;
    QTest::newRow("E, then R05, at 1 ms") << Cut::AfterE << 1;
}

// The wheel refuses a move to 5 with "ER05", which reaches the program in two reads. The
// client is told of the refusal at once, never that the wheel is at 5, nor at any other slot
// the code's digit might name; the wheel's identity stays what it said; the panel shows
// the error.
void TestRealLine::aSplitErrorIsNoPosition() {
    QFETCH(Cut, cut);
    QFETCH(int, latencyMs);
    WheelOptions options = lineWheel(std::chrono::milliseconds(latencyMs));
    options.identity = u'A';
    Line l(options);
    l.connect();
    const qsizetype mark = l.indi->mark();
    l.wheel().refuseNextMove();
    l.adapter().splitNext(cut == Cut::AfterE ? 1 : 3, "ER05");
    l.move(5);
    QList<int> seen;
    const AlpacaClient::Reply outcome = l.moveOutcome(&seen);
    QCOMPARE(seen, QList<int>());
    QCOMPARE(outcome.error(), 0x500);
    QVERIFY2(outcome.message().contains(QStringLiteral("\"ER05\"")), qPrintable(outcome.message()));
    QTRY_COMPARE(l.slotStates(mark).last(), QStringLiteral("Alert 1"));
    QCOMPARE(l.display(), QStringLiteral("ERROR05"));
    QCOMPARE(l.b.wheel.state().identity, QStringLiteral("A"));
    QCOMPARE(l.caption("mnuWheelID"), QStringLiteral("Wheel I.D.= 'A'"));
    QCOMPARE(l.wheel().position(), 1);
}

// A wheel without identity answers "EN", which comes as "E" and then "N": it stays a wheel
// without identity, and so does it when a whole "EN" comes later.
void TestRealLine::noIdentityCutAfterItsE() {
    WheelOptions options = lineWheel(1ms);
    options.identity.reset();
    Line l(options);
    l.adapter().splitNext(1, "EN");
    l.connect();
    QCOMPARE(l.b.wheel.state().identity, QStringLiteral("?"));
    QCOMPARE(l.caption("mnuWheelID"), QStringLiteral("Wheel I.D.= '?'"));
    l.b.panel.window->findChild<QAction*>(QStringLiteral("mnuWheelID"))->trigger();
    QTRY_COMPARE(l.controller().state().replyText, QStringLiteral("EN"));
    QCOMPARE(l.caption("mnuWheelID"), QStringLiteral("Wheel I.D.= '?'"));
}

enum class Ends { MergedBehindAProbe, TwoInOneRead, OneLost, NoiseBang };
Q_DECLARE_METATYPE(Ends)

void TestRealLine::eachMoveEndsWithItsOwnEnd_data() {
    QTest::addColumn<Ends>("ends");
    QTest::newRow("the probe's answer merged ahead of the end") << Ends::MergedBehindAProbe;
    QTest::newRow("two ends in one read") << Ends::TwoInOneRead;
    QTest::newRow("a lost end, then the next move") << Ends::OneLost;
    QTest::newRow("a noise \"!\" during a move") << Ends::NoiseBang;
}

// Every move is reported at the slot it went to, when the wheel has got there, and in time.
void TestRealLine::eachMoveEndsWithItsOwnEnd() {
    QFETCH(Ends, ends);
    WheelOptions options = lineWheel(4ms);
    options.motionTime = 150ms;
    Line l(options);
    l.connect();
    const qsizetype mark = l.indi->mark();
    QList<int> seen;
    switch (ends) {
    case Ends::MergedBehindAProbe:
        l.move(3);
        l.adapter().joinNext(2);
        l.controller().tmrCheckLinkTimer(); // the probe, answered "1" while the wheel turns
        QCOMPARE(l.moveOutcome(&seen).error(), 0);
        QCOMPARE(seen.first(), 2);
        break;
    case Ends::TwoInOneRead:
        // Two moves in flight: the window sends each key at once (a client's second move waits
        // for the first).
        l.adapter().joinNext(2);
        l.b.panel.key(Qt::Key_F3);
        l.b.panel.key(Qt::Key_F5);
        QCOMPARE(l.moveOutcome(&seen).error(), 0);
        QCOMPARE(seen.first(), 4);
        break;
    case Ends::OneLost:
        l.adapter().dropNext("*");
        l.move(3);
        QTRY_COMPARE(l.wheel().position(), 3);
        l.move(5);
        QCOMPARE(l.moveOutcome(&seen).error(), 0);
        QCOMPARE(seen.first(), 4);
        break;
    case Ends::NoiseBang:
        l.move(4);
        QTest::qWait(100);
        l.adapter().noise("!");
        QCOMPARE(l.moveOutcome(&seen).error(), 0);
        QCOMPARE(seen.first(), 3);
        QCOMPARE(l.wheel().position(), 4);
        break;
    }
    // The next two moves end with their own ends, not with one left over.
    for (const int slot : {2, 5}) {
        seen.clear();
        l.move(slot);
        QCOMPARE(l.moveOutcome(&seen).error(), 0);
        QCOMPARE(seen.first(), slot - 1);
        QCOMPARE(l.wheel().position(), slot);
    }
    QTRY_COMPARE(l.slotStates(mark).last(), QStringLiteral("Ok 5"));
    QVERIFY(!l.slotStates(mark).join(u',').contains(QStringLiteral("Alert")));
    QTRY_COMPARE(l.display(), spaceLetters(LineNames[4]));
}

// A wheel that stops short says where it is, and every client is told it as an error.
void TestRealLine::aMoveThatStopsElsewhereIsAnError() {
    Line l;
    l.connect();
    const qsizetype mark = l.indi->mark();
    l.wheel().stopNextMoveAt(2);
    l.b.move(*l.indi, QStringLiteral("4"));
    const QString said = QStringLiteral("The wheel stopped at slot 2, not at slot 4.");
    QTRY_COMPARE(l.lastSlotMessage(mark), said);
    QCOMPARE(l.slotStates(mark).last(), QStringLiteral("Alert 2"));
    const AlpacaClient::Reply position = l.alpaca.get(QStringLiteral("position"));
    QCOMPARE(position.error(), 0x500);
    QCOMPARE(position.message(), said);
    QVERIFY(l.indi->messages(mark).contains(QStringLiteral("[ERROR] ") + said));
    QVERIFY(!l.indi->messages(mark).join(u',').contains(QStringLiteral("At slot")));
    QTRY_COMPARE(l.display(), spaceLetters(LineNames[1]));
}

enum class Before { LateAnswerInTheSameRead, NoiseOnItsOwn, NoiseInTheSameRead, BlockAfterThePoll };
Q_DECLARE_METATYPE(Before)

void TestRealLine::whatComesBeforeTheBlockIsNotInIt_data() {
    QTest::addColumn<Before>("before");
    QTest::newRow("a probe's late answer in the same read") << Before::LateAnswerInTheSameRead;
    QTest::newRow("a noise byte in a read of its own") << Before::NoiseOnItsOwn;
    QTest::newRow("a noise byte in the same read") << Before::NoiseInTheSameRead;
    QTest::newRow("a block that comes after the poll's time") << Before::BlockAfterThePoll;
}

// Read Filter Data at the panel, with something on the line ahead of the block: the names
// are the wheel's, in the Filter menu and for both clients.
void TestRealLine::whatComesBeforeTheBlockIsNotInIt() {
    QFETCH(Before, before);
    Line l;
    l.connect();
    // A wheel answers in the order it is asked: a late block comes before the poll's answer.
    if (before == Before::BlockAfterThePoll)
        l.wheel().setAnswerDelay({400ms, 400ms});
    else
        l.wheel().setNameReadDelay(100ms);
    const qsizetype heard = l.b.panel.heard().size();
    if (before == Before::LateAnswerInTheSameRead) {
        l.wheel().setNameReadDelay(0ms);
        l.adapter().joinNext(2);
        l.controller().tmrCheckLinkTimer(); // answered, but held back with the block
    }
    l.b.panel.key(Qt::Key_R, Qt::ControlModifier);
    QTRY_VERIFY(l.b.panel.heard().mid(heard).contains(QStringLiteral("WREAD ")));
    if (before == Before::NoiseInTheSameRead)
        l.adapter().joinNext(2);
    if (before == Before::NoiseOnItsOwn || before == Before::NoiseInTheSameRead)
        l.adapter().noise("\x9f"); // no name holds it
    const qsizetype reads = l.b.panel.heard().mid(heard).count(QStringLiteral("WREAD "));
    QTRY_COMPARE(l.b.panel.heard().mid(heard).count(QStringLiteral("WFILTR")),
                 before == Before::LateAnswerInTheSameRead ? 2 : 1);
    QCOMPARE(reads, 1);
    for (int n = 1; n <= 5; ++n)
        QCOMPARE(l.caption(qPrintable(QStringLiteral("mnuFilter%1").arg(n))),
                 QStringLiteral("%1=%2").arg(n).arg(LineNames[n - 1]));
    QCOMPARE(l.names(), QJsonValue(QJsonArray{"CLEAR", "RED", "GREEN", "BLUE", "H-ALPHA"}));
    QCOMPARE(l.indiName(1), QStringLiteral("CLEAR"));
    // The position poll went out after the read, its answer kept apart from the block.
    const QStringList order = l.b.panel.heard().mid(heard);
    QVERIFY(order.indexOf(QStringLiteral("WREAD ")) < order.lastIndexOf(QStringLiteral("WFILTR")));
    QTRY_COMPARE(l.display(), spaceLetters(LineNames[0]));
}

void TestRealLine::aWheelThatAnswersTheModeSwitch_data() {
    QTest::addColumn<ModeAnswer>("answer");
    QTest::newRow("with its slot, in one read with the home's end") << ModeAnswer::Slot;
    QTest::newRow("with \"!\"") << ModeAnswer::Done;
}

// The answer to "WSMODE" is neither the home's end nor a move's: connecting ends when the
// wheel has homed, and later moves end at their own slots.
void TestRealLine::aWheelThatAnswersTheModeSwitch() {
    QFETCH(ModeAnswer, answer);
    WheelOptions options = lineWheel(2ms);
    options.modeAnswer = answer;
    options.position = 3;
    options.motionTime = 100ms;
    Line l(options);
    if (answer == ModeAnswer::Slot)
        l.adapter().joinNext(2);
    l.connect();
    QCOMPARE(l.wheel().position(), 1);
    for (const int slot : {4, 2}) {
        QList<int> seen;
        l.move(slot);
        QCOMPARE(l.moveOutcome(&seen).error(), 0);
        QCOMPARE(seen.first(), slot - 1);
    }
    QCOMPARE(l.wheel().position(), 2);
}

// One answer to the probe is lost on an idle wheel: the warning shows a period later, the
// probe goes on, and its next answer clears the warning and INDI's Alert.
void TestRealLine::theProbeGoesOnWhileTheWheelIsSilent() {
    Line l;
    l.connect();
    const qsizetype mark = l.indi->mark();
    const qsizetype heard = l.b.panel.heard().size();
    l.adapter().dropNext("1");
    l.controller().tmrCheckLinkTimer();
    QTRY_COMPARE(l.adapter().dropped(), 1);
    l.controller().tmrCheckLinkTimer(); // a whole period without a word
    QVERIFY(l.b.panel.widget("txtCheckLink")->isVisible());
    QTRY_VERIFY(l.b.panel.heard().mid(heard).count(QStringLiteral("WFILTR")) >= 2);
    // Served, a wheel gone quiet is also asked to take commands again.
    QTRY_VERIFY(l.b.panel.heard().mid(heard).contains(QStringLiteral("WSMODE")));
    QTRY_VERIFY(!l.b.panel.widget("txtCheckLink")->isVisible());
    QTRY_COMPARE(l.slotStates(mark).last(), QStringLiteral("Ok 1"));
    QVERIFY(l.slotStates(mark).contains(QStringLiteral("Alert 1")));
}

// A move whose end is lost flashes until its limit at most; then the wheel is asked where it
// is, and it is there: the move is done, late.
void TestRealLine::noFlashOutlivesTheMoveLimit() {
    Line l;
    l.connect();
    l.b.panel.controller->sequencer().setMoveLimit(700ms);
    l.adapter().dropNext("*");
    l.b.panel.key(Qt::Key_F3);
    QTRY_VERIFY(l.controller().tmrFlash().isActive());
    QTRY_COMPARE(l.wheel().position(), 3);
    QVERIFY(l.controller().tmrFlash().isActive()); // its end never came
    QTRY_VERIFY(!l.controller().tmrFlash().isActive());
    QTRY_VERIFY(settledAt(l.b.panel, 3));
    QCOMPARE(l.alpaca.get(QStringLiteral("position")).value(), QJsonValue(2));
}

VEK_TEST(TestRealLine)
#include "tst_realline.moc"
