#include "LineBench.h"
#include "TestMain.h"

#include <QJsonArray>

Q_DECLARE_METATYPE(BlockNoise)

// Wheels and lines as users meet them, beyond the adapter's batching: a wheel that says a byte
// next to its names, a radio link that hands the names over in pieces far apart, a wheel that
// says "*" twice or late, an adapter that echoes what it is sent, a wheel whose power is cut,
// and clients that ask much at once. Each is checked where clients meet it: Alpaca's and
// INDI's answers, the panel, and the commands on the wire.
class TestWheelQuirks : public QObject {
    Q_OBJECT
private slots:
    void aByteNextToTheBlockIsNoName_data();
    void aByteNextToTheBlockIsNoName();
    void aBlockInPiecesFarApartIsTheBlock_data();
    void aBlockInPiecesFarApartIsTheBlock();
    void anEndThatIsNotTheMovesOwnFailsNoMove_data();
    void anEndThatIsNotTheMovesOwnFailsNoMove();
    void anEchoIsNoReply();
    void aWheelWhosePowerWasCutIsBroughtBack();
    void aRenameAndAMoveCloseTogether_data();
    void aRenameAndAMoveCloseTogether();
    void aRefusedMoveIsFollowedByTheSlot();
    void aClientsMovesDoNotCrowdTheLine();
};

namespace {

const QJsonValue LineNamesShown = QJsonArray{"CLEAR", "RED", "GREEN", "BLUE", "H-ALPHA"};

QByteArray block() {
    return LineNames.join(QString()).toLatin1();
}

// The names as every hand sees them: Alpaca, INDI and the window's Filter menu.
void namesAreTheWheels(Line& l) {
    QCOMPARE(l.names(), LineNamesShown);
    QCOMPARE(l.indiName(1), QStringLiteral("CLEAR"));
    QCOMPARE(l.indiName(5), QStringLiteral("H-ALPHA"));
    QCOMPARE(l.caption("mnuFilter1"), QStringLiteral("1=CLEAR   "));
    QCOMPARE(l.caption("mnuFilter5"), QStringLiteral("5=H-ALPHA "));
}

QStringList commandsHeard(Line& l, qsizetype from) {
    return l.b.panel.heard().mid(from);
}

void rename(Line& l, const QStringList& names) {
    QList<QPair<QString, QString>> members;
    for (int n = 1; n <= names.size(); ++n)
        members.append({QStringLiteral("FILTER_SLOT_NAME_%1").arg(n), names[n - 1]});
    l.b.newVector(*l.indi, "Text", "FILTER_NAME", members);
}

} // namespace

void TestWheelQuirks::aByteNextToTheBlockIsNoName_data() {
    QTest::addColumn<BlockNoise>("where");
    QTest::addColumn<char>("byte");
    QTest::addColumn<int>("gapMs"); // 0: in the block's own read
    QTest::newRow("a NUL before, in the block's read") << BlockNoise::Before << '\0' << 0;
    QTest::newRow("a NUL before, in a read of its own") << BlockNoise::Before << '\0' << 60;
    QTest::newRow("a C1 control before") << BlockNoise::Before << '\x9f' << 0;
    QTest::newRow("a NUL after") << BlockNoise::After << '\0' << 0;
    QTest::newRow("a blank after") << BlockNoise::After << ' ' << 0;
    QTest::newRow("a letter after") << BlockNoise::After << 'x' << 0;
    QTest::newRow("a NUL on both sides") << BlockNoise::Both << '\0' << 0;
}

// The connect reads the wheel's names, and so does the window's Read Filter Data: a byte no
// name holds ahead of the block, and any byte after its 40th character, are not in the names.
void TestWheelQuirks::aByteNextToTheBlockIsNoName() {
    QFETCH(BlockNoise, where);
    QFETCH(char, byte);
    QFETCH(int, gapMs);
    WheelOptions options = lineWheel();
    options.blockNoise = where;
    options.blockNoiseByte = byte;
    options.blockNoiseGap = std::chrono::milliseconds(gapMs);
    Line l(options);
    l.connect();
    namesAreTheWheels(l);
    const qsizetype from = l.b.panel.heard().size();
    l.b.panel.key(Qt::Key_R, Qt::ControlModifier);
    QTRY_VERIFY(commandsHeard(l, from).contains(QStringLiteral("WFILTR")));
    QTRY_VERIFY(settledAt(l.b.panel, 1));
    namesAreTheWheels(l);
}

enum class Pieces { ConnectScripted, ReadAtTheWindowScripted, RadioLink };
Q_DECLARE_METATYPE(Pieces)

void TestWheelQuirks::aBlockInPiecesFarApartIsTheBlock_data() {
    QTest::addColumn<Pieces>("pieces");
    QTest::newRow("the connect's block, its rest 150 ms later") << Pieces::ConnectScripted;
    QTest::newRow("Read Filter Data at the window, its rest 150 ms later")
        << Pieces::ReadAtTheWindowScripted;
    QTest::newRow("a radio link: reads 64 to 100 ms apart, answers up to 0.4 s late")
        << Pieces::RadioLink;
}

// The whole block came, in pieces further apart than a reply's pieces ever are: it is awaited
// to the read's limit and taken whole, and the position poll that went out meanwhile is
// answered after it.
void TestWheelQuirks::aBlockInPiecesFarApartIsTheBlock() {
    QFETCH(Pieces, pieces);
    WheelOptions options = lineWheel();
    if (pieces == Pieces::RadioLink) {
        options.adapter.batchEvery = {64ms, 100ms};
        options.adapter.byteTime = AdapterOptions::WheelLineByteTime;
        options.answerDelay = {0ms, 400ms};
        options.adapter.seed = 7;
    }
    Line l(options);
    if (pieces == Pieces::ConnectScripted)
        l.adapter().splitNext(20, block(), 150ms);
    l.connect();
    QCOMPARE(l.b.wheel.state().connectOutcome.text, QString());
    namesAreTheWheels(l);
    if (pieces == Pieces::ReadAtTheWindowScripted) {
        l.b.panel.window->findChild<QAction*>(QStringLiteral("mnuFilter1"))->setText({});
        l.adapter().splitNext(20, block(), 150ms);
        const qsizetype from = l.b.panel.heard().size();
        l.b.panel.key(Qt::Key_R, Qt::ControlModifier);
        QTRY_VERIFY(commandsHeard(l, from).contains(QStringLiteral("WFILTR")));
        QTRY_COMPARE(l.caption("mnuFilter1"), QStringLiteral("1=CLEAR   "));
        namesAreTheWheels(l);
    }
    if (pieces == Pieces::RadioLink) {
        l.move(4);
        const AlpacaClient::Reply moved = l.moveOutcome();
        QCOMPARE(moved.error(), 0);
        QCOMPARE(moved.value(), QJsonValue(3));
    }
}

enum class NotItsOwn { SaidTwice, LateAndTheNextMove };
Q_DECLARE_METATYPE(NotItsOwn)

void TestWheelQuirks::anEndThatIsNotTheMovesOwnFailsNoMove_data() {
    QTest::addColumn<NotItsOwn>("end");
    QTest::newRow("a wheel that says \"*\" twice, 0.6 s apart") << NotItsOwn::SaidTwice;
    QTest::newRow("the late end of a move slower than the limit, during the next")
        << NotItsOwn::LateAndTheNextMove;
}

// A move ends when the wheel says it is at the slot asked: a "*" that is another move's leaves
// the next move to end with its own.
void TestWheelQuirks::anEndThatIsNotTheMovesOwnFailsNoMove() {
    QFETCH(NotItsOwn, end);
    WheelOptions options = lineWheel();
    options.motionTime = end == NotItsOwn::SaidTwice ? 100ms : 800ms;
    Line l(options);
    l.connect();
    const qsizetype mark = l.indi->mark();
    if (end == NotItsOwn::SaidTwice) {
        l.wheel().repeatNextEnd(600ms);
        l.move(3);
        QCOMPARE(l.moveOutcome().value(), QJsonValue(2));
    } else {
        l.b.panel.controller->sequencer().setMoveLimit(700ms);
        l.move(3); // two slots at 0.8 s each: its end comes long after its limit
        l.moveOutcome();
        l.b.panel.controller->sequencer().setMoveLimit(Conversation::DefaultMoveLimit);
    }
    l.move(5);
    const AlpacaClient::Reply moved = l.moveOutcome();
    QVERIFY2(moved.error() == 0, qPrintable(moved.message()));
    QCOMPARE(moved.value(), QJsonValue(4));
    QCOMPARE(l.wheel().position(), 5);
    QTRY_COMPARE(l.slotStates(mark).last(), QStringLiteral("Ok 5"));
}

// An adapter that sends back every byte it is sent (RS-485, a loopback): the echo of "WIDENT"
// is no identity, nor any echo a reply.
void TestWheelQuirks::anEchoIsNoReply() {
    WheelOptions options = lineWheel();
    options.identity = u'B';
    options.adapter.echo = true;
    Line l(options);
    l.connect();
    QCOMPARE(l.b.wheel.state().identity, QStringLiteral("B"));
    namesAreTheWheels(l);
    const qsizetype mark = l.indi->mark();
    l.move(4);
    QCOMPARE(l.moveOutcome().value(), QJsonValue(3));
    QTRY_COMPARE(l.slotStates(mark).last(), QStringLiteral("Ok 4"));
    QCOMPARE(l.caption("mnuWheelID"), QStringLiteral("Wheel I.D.= 'B'"));
}

// The wheel's power is cut at slot 3; it comes back at slot 1, out of serial mode. Once it has
// gone quiet its slot is no fact; the program asks it to take commands again until it does,
// then serves its slot, names and identity as it says them, and makes the move asked meanwhile.
void TestWheelQuirks::aWheelWhosePowerWasCutIsBroughtBack() {
    Line l;
    l.connect();
    l.move(3);
    QCOMPARE(l.moveOutcome().value(), QJsonValue(2));
    QStringList notices;
    connect(&l.b.wheel, &FilterWheel::notice, this,
            [&](FilterWheel::Severity, const QString& text) { notices.append(text); });
    const qsizetype from = l.b.panel.heard().size();
    l.wheel().powerCycle(5000ms);
    l.controller().tmrCheckLinkTimer(); // the watchdog's probe finds the wheel quiet
    QTRY_VERIFY_WITH_TIMEOUT(l.alpaca.get(QStringLiteral("position")).error() != 0, 6000);
    const AlpacaClient::Reply doubted = l.alpaca.get(QStringLiteral("position"));
    QVERIFY2(doubted.message().startsWith(QStringLiteral("The wheel does not answer")),
             qPrintable(doubted.message()));
    l.move(5); // waits for the wheel to be back
    QTRY_VERIFY_WITH_TIMEOUT(l.wheel().position() == 5 && !l.wheel().isMoving(), 15000);
    const AlpacaClient::Reply moved = l.moveOutcome();
    QVERIFY2(moved.error() == 0, qPrintable(moved.message()));
    QCOMPARE(moved.value(), QJsonValue(4));
    // Taking commands, where it is, its names and identity; only then the move.
    const QStringList heard = commandsHeard(l, from);
    QVERIFY(heard.indexOf(QStringLiteral("WSMODE")) < heard.indexOf(QStringLiteral("WREAD ")));
    QVERIFY(heard.indexOf(QStringLiteral("WREAD ")) < heard.indexOf(QStringLiteral("WIDENT")));
    QVERIFY(heard.indexOf(QStringLiteral("WIDENT")) < heard.indexOf(QStringLiteral("WGOTO5")));
    QVERIFY(notices.filter(QStringLiteral("The wheel answers again, at slot 1")).size() == 1);
    QCOMPARE(l.names(), LineNamesShown);
}

enum class CloseTogether {
    RenameDuringAMove,
    RenameDuringAMoveLoadRefused,
    MoveDuringTheStore,
    KeyDuringTheStore
};
Q_DECLARE_METATYPE(CloseTogether)

void TestWheelQuirks::aRenameAndAMoveCloseTogether_data() {
    QTest::addColumn<CloseTogether>("order");
    QTest::newRow("a rename asked during a move") << CloseTogether::RenameDuringAMove;
    QTest::newRow("a rename asked during a move, its load refused")
        << CloseTogether::RenameDuringAMoveLoadRefused;
    QTest::newRow("a move asked while the store reads the names back")
        << CloseTogether::MoveDuringTheStore;
    QTest::newRow("the window's F2 while the store reads the names back")
        << CloseTogether::KeyDuringTheStore;
}

// A store waits for the move under way and goes back to the slot it asked for; a move asked
// during a store is made after it, and the store does not go back over it. Neither is taken for
// the other's refusal.
void TestWheelQuirks::aRenameAndAMoveCloseTogether() {
    QFETCH(CloseTogether, order);
    WheelOptions options = lineWheel();
    options.motionTime = 150ms;
    options.refuseLoads = order == CloseTogether::RenameDuringAMoveLoadRefused;
    Line l(options);
    l.connect();
    QStringList notices;
    connect(&l.b.wheel, &FilterWheel::notice, this,
            [&](FilterWheel::Severity, const QString& text) { notices.append(text); });
    const QStringList renamed{"ONE", "TWO", "THREE", "FOUR", "FIVE"};
    int expected = 4;
    QMetaObject::Connection readBack;
    const bool renameFirst =
        order == CloseTogether::MoveDuringTheStore || order == CloseTogether::KeyDuringTheStore;
    if (renameFirst) {
        expected = 2;
        readBack = connect(&l.wheel(), &WheelSimulator::commandReceived, this,
                           [&](const QString& command) {
                               if (command != QLatin1String("WREAD "))
                                   return;
                               disconnect(readBack);
                               QMetaObject::invokeMethod(
                                   this,
                                   [&] {
                                       if (order == CloseTogether::KeyDuringTheStore)
                                           l.b.panel.key(Qt::Key_F2);
                                       else
                                           l.move(2);
                                   },
                                   Qt::QueuedConnection);
                           });
        rename(l, renamed);
    } else {
        l.move(4);
        rename(l, renamed);
    }
    const qsizetype mark = l.indi->mark();
    QTRY_VERIFY_WITH_TIMEOUT(!l.b.wheel.state().storing && !l.b.wheel.state().moving &&
                                 l.wheel().position() == expected && !l.wheel().isMoving(),
                             10000);
    QTRY_COMPARE(l.moveOutcome().value(), QJsonValue(expected - 1));
    QCOMPARE(l.names(), QJsonValue(QJsonArray{"ONE", "TWO", "THREE", "FOUR", "FIVE"}));
    QVERIFY2(notices.filter(QStringLiteral("refused the move")).isEmpty(),
             qPrintable(notices.join(u'\n')));
    if (!l.slotStates(mark).isEmpty())
        QCOMPARE(l.slotStates(mark).last(), QStringLiteral("Ok %1").arg(expected));
}

// The wheel refuses a move and stands where it was: Alpaca's position is that slot again at
// once, not after the watchdog's next probe.
void TestWheelQuirks::aRefusedMoveIsFollowedByTheSlot() {
    Line l;
    l.connect();
    l.move(3);
    QCOMPARE(l.moveOutcome().value(), QJsonValue(2));
    l.wheel().refuseNextMove();
    l.move(5);
    QCOMPARE(l.moveOutcome().error(), 0x500);
    QTRY_COMPARE_WITH_TIMEOUT(l.alpaca.get(QStringLiteral("position")).value(), QJsonValue(2),
                              2000);
}

// A client that asks hundreds of moves at once puts two on the line: the one under way and the
// last one asked. The window's own keys are sent each at once, as they always were.
void TestWheelQuirks::aClientsMovesDoNotCrowdTheLine() {
    WheelOptions options = lineWheel();
    options.motionTime = 100ms;
    Line l(options);
    l.connect();
    const qsizetype from = l.b.panel.heard().size();
    for (int i = 0; i < 300; ++i)
        QVERIFY(l.b.wheel.goTo(1 + (i + 2) % 5).ok()); // the last asked is slot 2
    QTRY_VERIFY_WITH_TIMEOUT(l.wheel().position() == 2 && !l.b.wheel.state().moving, 5000);
    QCOMPARE(commandsHeard(l, from).filter(QStringLiteral("WGOTO")),
             (QStringList{"WGOTO3", "WGOTO2"}));
    const qsizetype keys = l.b.panel.heard().size();
    for (const int key : {Qt::Key_F3, Qt::Key_F4, Qt::Key_F5})
        l.b.panel.key(key);
    QTRY_COMPARE(commandsHeard(l, keys).filter(QStringLiteral("WGOTO")),
                 (QStringList{"WGOTO3", "WGOTO4", "WGOTO5"}));
}

VEK_TEST(TestWheelQuirks)
#include "tst_wheelquirks.moc"
