#include "ControllerFixture.h"
#include "TestMain.h"

class TestReplies : public QObject {
    Q_OBJECT
private slots:
    void replies_data();
    void replies();
    void severalRepliesInOneRead_data();
    void severalRepliesInOneRead();
    void nameBlock_data();
    void nameBlock();
    void whatComesBeforeTheBlockIsNotInIt();
    void sendEventChangesNothing();
    void replyWhileDisconnectedCountsAsConnected();
    void twoGetFiltersSendOnePoll();
    void watchdogProbesThenWarns();
    void warningStaysUntilHeardFrom();
};

// The wheel is connected at filter 2 and a move to 3 is flashing under the hourglass; the
// question the reply answers, if any, has gone out; then one reply comes. The beginning of a
// reply ("E", "ER", "ER7") is taken as it is once the completion time has passed.
void TestReplies::replies_data() {
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("display"); // "<saved>" for the text saved by the flash
    QTest::addColumn<QString>("wheelId");
    QTest::addColumn<bool>("flashing");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("poll");
    QTest::addColumn<int>("beeps");
    const QString saved = "<saved>";
    const QString position = "WFILTR";
    const QString identity = "WIDENT";
    QTest::newRow("move done") << ""
                               << "*" << saved << "?" << false << false << true << 0;
    QTest::newRow("command done") << ""
                                  << "!" << saved << "?" << false << false << false << 0;
    QTest::newRow("position") << position << "4"
                              << "F I L T E R   4 "
                              << "?" << true << false << false << 0;
    QTest::newRow("position with line end") << position << "5\r\n"
                                            << "F I L T E R   5 "
                                            << "?" << true << false << false << 0;
    QTest::newRow("a position nobody asked for") << ""
                                                 << "4"
                                                 << ""
                                                 << "?" << true << false << false << 0;
    QTest::newRow("identity C") << identity << "C" << saved << "C" << false << false << true << 0;
    QTest::newRow("E alone") << identity << "E" << saved << "E" << false << false << true << 0;
    QTest::newRow("an identity nobody asked for") << ""
                                                  << "C"
                                                  << ""
                                                  << "?" << true << false << false << 0;
    QTest::newRow("ER alone") << ""
                              << "ER"
                              << "ERROR"
                              << "?" << false << true << false << 1;
    QTest::newRow("ER one") << ""
                            << "ER7"
                            << "ERROR7"
                            << "?" << false << true << false << 1;
    QTest::newRow("ER two") << ""
                            << "ER12"
                            << "ERROR12"
                            << "?" << false << true << false << 1;
    QTest::newRow("EN") << identity << "EN"
                        << ""
                        << "?" << true << true << false << 0;
    QTest::newRow("lower a") << ""
                             << "a"
                             << ""
                             << "?" << true << false << false << 0;
    QTest::newRow("lower e") << ""
                             << "e"
                             << ""
                             << "?" << true << false << false << 0;
    QTest::newRow("digit 0") << position << "0"
                             << ""
                             << "?" << true << false << false << 0;
}

void TestReplies::replies() {
    QFETCH(QString, asked);
    QFETCH(QString, reply);
    QFETCH(QString, display);
    QFETCH(QString, wheelId);
    QFETCH(bool, flashing);
    QFETCH(bool, busy);
    QFETCH(bool, poll);
    QFETCH(int, beeps);
    ControllerFixture f;
    f.connectAt(2);
    f.c().mnuFilterClick(3);
    if (asked == "WFILTR")
        f.c().tmrGetFilterTimer();
    else if (asked == "WIDENT")
        f.c().mnuWheelIdClick();
    const QString saved = f.s().savedDisplay;
    const QString before = f.panel().displayText;
    f.link.takeWrites();
    f.link.receive(reply);
    if (f.c().line().holding())
        f.c().commCompletion();
    QCOMPARE(f.s().replyText, reply);
    QCOMPARE(f.panel().replyText, reply);
    QCOMPARE(f.panel().displayText, display == "<saved>" ? saved
                                    : display.isEmpty()  ? before
                                                         : display);
    QCOMPARE(f.s().wheelId, wheelId);
    QCOMPARE(f.c().tmrFlash().isActive(), flashing);
    QCOMPARE(f.panel().busyPointer, busy);
    QCOMPARE(f.c().tmrGetFilter().isActive(), poll);
    QCOMPARE(f.toolkit.beeps(), beeps);
    QVERIFY(f.s().linkActive);
    QVERIFY(f.link.writes().isEmpty());
    if (wheelId != "?")
        QCOMPARE(f.menu(MenuItem::WheelID).caption, "Wheel I.D.= '" + wheelId + "'");
}

// What one arrival brings is cut into replies and each is acted on in order, the last one
// leaving its text; the beginning of a reply waits for the rest.
void TestReplies::severalRepliesInOneRead_data() {
    QTest::addColumn<QStringList>("reads");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("wheelId");
    QTest::addColumn<int>("filterNumber");
    QTest::addColumn<bool>("flashing");
    QTest::addColumn<QString>("last");
    // A move to 3 flashes, a probe and an identity request are out.
    QTest::newRow("the probe's answer merged with the move's end") << QStringList{"2*"} << "<saved>"
                                                                   << "?" << 2 << false << "*";
    QTest::newRow("an error split after its first code character")
        << QStringList{"ER0", "1"} << "ERROR01"
        << "?" << 2 << false << "ER01";
    QTest::newRow("an error split after its E") << QStringList{"E", "R01"} << "ERROR01"
                                                << "?" << 3 << false << "ER01";
    QTest::newRow("the answers to both questions merged") << QStringList{"3C"} << "<saved>"
                                                          << "C" << 3 << false << "C";
    QTest::newRow("no identity split after its E") << QStringList{"E", "N"} << "F I L T E R   3 "
                                                   << "?" << 3 << true << "EN";
    QTest::newRow("an error, then the probe's answer") << QStringList{"ER123"} << "F I L T E R   3 "
                                                       << "?" << 3 << false << "3";
}

void TestReplies::severalRepliesInOneRead() {
    QFETCH(QStringList, reads);
    QFETCH(QString, display);
    QFETCH(QString, wheelId);
    QFETCH(int, filterNumber);
    QFETCH(bool, flashing);
    QFETCH(QString, last);
    ControllerFixture f;
    f.connectAt(2);
    f.c().mnuFilterClick(3);
    const QString saved = f.s().savedDisplay;
    f.c().tmrCheckLinkTimer();
    f.c().mnuWheelIdClick();
    if (reads.first() == "E")
        f.link.receive("3"); // the probe answered first
    for (const QString& read : reads)
        f.link.receive(read);
    if (f.c().line().holding())
        f.c().commCompletion();
    QCOMPARE(f.panel().displayText, display == "<saved>" ? saved : display);
    QCOMPARE(f.s().wheelId, wheelId);
    QCOMPARE(f.s().filterNumber, filterNumber);
    QCOMPARE(f.c().tmrFlash().isActive(), flashing);
    QCOMPARE(f.s().replyText, last);
}

void TestReplies::nameBlock_data() {
    QTest::addColumn<QString>("block");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("forty") << "CLEAR   RED     GREEN   BLUE    DARK    "
                           << QStringList{"CLEAR   ", "RED     ", "GREEN   ", "BLUE    ",
                                          "DARK    "};
    QTest::newRow("forty five") << "AAAAAAAABBBBBBBBCCCCCCCCDDDDDDDDEEEEEEEE3\r\n!!"
                                << QStringList{"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD",
                                               "EEEEEEEE"};
    QTest::newRow("a byte no name holds in front")
        << QStringLiteral("\u0000CLEAR   RED     GREEN   BLUE    DARK    ")
        << QStringList{"CLEAR   ", "RED     ", "GREEN   ", "BLUE    ", "DARK    "};
    QTest::newRow("a blank after it")
        << "CLEAR   RED     GREEN   BLUE    DARK     "
        << QStringList{"CLEAR   ", "RED     ", "GREEN   ", "BLUE    ", "DARK    "};
}

void TestReplies::nameBlock() {
    QFETCH(QString, block);
    QFETCH(QStringList, names);
    ControllerFixture f;
    f.connectAt(1);
    f.c().mnuReadFilterDataClick();
    QCOMPARE(f.link.takeWrites(), QStringList{"WREAD "});
    QVERIFY(f.s().readingFilterData);
    QVERIFY(f.c().tmrGetFilter().isActive());
    // The block is its 40 characters: what comes around them is not part of it.
    f.link.deliver(block);
    if (f.c().line().holding())
        f.c().commCompletion();
    QCOMPARE(f.s().filterData, names.join(QString()));
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(f.s().filterNames[i], names[i]);
        QCOMPARE(f.menu(filterMenuItem(i + 1)).caption, QString::number(i + 1) + "=" + names[i]);
    }
    QCOMPARE(f.link.rThreshold(), 1);
    QVERIFY(!f.s().readingFilterData);
    QVERIFY(f.s().connected);
    f.c().tmrGetFilterTimer();
    QCOMPARE(f.link.takeWrites(), QStringList{"WFILTR"});
    QVERIFY(!f.c().tmrGetFilter().isActive());
}

// What comes before the block and answers nothing (a late answer, noise) is not part of it,
// and the poll waits until the block is in.
// The poll goes out while the block is due; the wheel answers it after the block, in two pieces
// far apart, with noise ahead of it: the block's 40 characters keep the names and the answer
// apart.
void TestReplies::whatComesBeforeTheBlockIsNotInIt() {
    ControllerFixture f;
    f.connectAt(1);
    f.c().mnuReadFilterDataClick();
    f.link.takeWrites();
    f.c().tmrGetFilterTimer();
    QCOMPARE(f.link.takeWrites(), QStringList{"WFILTR"});
    f.link.receive(QStringLiteral("\u0000ONE     TWO     THR"));
    f.c().commCompletion(); // the line goes quiet: the rest of the block is awaited
    QVERIFY(f.s().readingFilterData);
    f.link.receive(QStringLiteral("EE   FOUR    FIVE    3"));
    QVERIFY(!f.s().readingFilterData);
    QCOMPARE(f.s().filterNames[0], QStringLiteral("ONE     "));
    QCOMPARE(f.s().filterNames[4], QStringLiteral("FIVE    "));
    QCOMPARE(f.s().filterNumber, 3);
    QCOMPARE(f.panel().displayText, spaceLetters(QStringLiteral("THREE   ")));
}

void TestReplies::sendEventChangesNothing() {
    ControllerFixture f;
    f.link.receive(QString()); // nothing: threshold not reached
    f.link.raiseEvent(SerialLink::EventSend);
    QVERIFY(!f.s().linkActive);
    QVERIFY(!f.s().connected);
    QCOMPARE(f.panel().replyText, QStringLiteral("Text1"));
}

void TestReplies::replyWhileDisconnectedCountsAsConnected() {
    ControllerFixture f;
    f.link.receive(QStringLiteral("*"));
    QVERIFY(f.s().connected);
    QCOMPARE(f.menu(MenuItem::Connect).enabled, true);
    f.c().tmrGetFilterTimer();
    QCOMPARE(f.link.writes(), QStringList{"WFILTR"});
}

void TestReplies::twoGetFiltersSendOnePoll() {
    ControllerFixture f;
    f.connectAt(1);
    f.c().mnuReadFilterDataClick(); // arms the poll
    f.link.takeWrites();
    f.link.receive(QString(40, u'X')); // the block arms it again
    QVERIFY(f.c().tmrGetFilter().isActive());
    f.c().tmrGetFilterTimer();
    QVERIFY(!f.c().tmrGetFilter().isActive());
    QCOMPARE(f.link.writes(), QStringList{"WFILTR"});
}

void TestReplies::watchdogProbesThenWarns() {
    ControllerFixture f;
    f.connectAt(1); // replies came in: the link counts as active
    QVERIFY(f.c().tmrCheckLink().isActive());
    f.c().tmrCheckLinkTimer();
    QCOMPARE(f.link.takeWrites(), QStringList{"WFILTR"});
    QVERIFY(!f.s().linkActive);
    QVERIFY(!f.panel().warningVisible);
    // A whole silent period: the warning, and a probe all the same, every period, so that
    // one lost answer does not leave the warning up until the user acts.
    f.c().tmrCheckLinkTimer();
    QVERIFY(f.panel().warningVisible);
    QCOMPARE(f.link.takeWrites(), QStringList{"WFILTR"});
    f.c().tmrCheckLinkTimer();
    QCOMPARE(f.link.takeWrites(), QStringList{"WFILTR"});
    f.link.receive(QStringLiteral("1"));
    QVERIFY(!f.panel().warningVisible);
}

void TestReplies::warningStaysUntilHeardFrom() {
    ControllerFixture f;
    f.connectNow();
    f.c().tmrCheckLinkTimer();
    QVERIFY(f.panel().warningVisible);
    f.c().cmdConnectClick(); // disconnecting keeps the warning
    QVERIFY(f.panel().warningVisible);
    f.link.receive(QStringLiteral("1"));
    QVERIFY(!f.panel().warningVisible);
    f.c().tmrCheckLinkTimer();
    QCOMPARE(f.link.takeWrites().last(), QStringLiteral("WFILTR"));
}

VEK_TEST(TestReplies)
#include "tst_replies.moc"
