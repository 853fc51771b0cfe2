#include "ControllerFixture.h"
#include "TestMain.h"

class TestReplies : public QObject {
    Q_OBJECT
private slots:
    void replies_data();
    void replies();
    void nameBlock_data();
    void nameBlock();
    void lateNameBlockIsAReply();
    void sendEventChangesNothing();
    void replyWhileDisconnectedCountsAsConnected();
    void twoGetFiltersSendOnePoll();
    void watchdogProbesThenWarns();
    void warningStaysUntilHeardFrom();
};

// The wheel is connected at filter 2 and a move to 3 is flashing under the hourglass; then
// one reply comes.
void TestReplies::replies_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("display"); // "<saved>" for the text saved by the flash
    QTest::addColumn<QString>("wheelId");
    QTest::addColumn<bool>("flashing");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("poll");
    QTest::addColumn<int>("beeps");
    const QString saved = "<saved>";
    QTest::newRow("move done") << "*" << saved << "?" << false << false << true << 0;
    QTest::newRow("command done") << "!" << saved << "?" << false << false << false << 0;
    QTest::newRow("position") << "4"
                              << "F I L T E R   4 "
                              << "?" << true << false << false << 0;
    QTest::newRow("position with line end") << "5\r\n"
                                            << "F I L T E R   5 "
                                            << "?" << true << false << false << 0;
    QTest::newRow("identity C") << "C" << saved << "C" << false << false << true << 0;
    QTest::newRow("E alone") << "E" << saved << "E" << false << false << true << 0;
    QTest::newRow("E then other") << "EX" << saved << "E" << false << false << true << 0;
    QTest::newRow("ER alone") << "ER"
                              << "ERROR"
                              << "?" << false << true << false << 1;
    QTest::newRow("ER one") << "ER7"
                            << "ERROR7"
                            << "?" << false << true << false << 1;
    QTest::newRow("ER two") << "ER12"
                            << "ERROR12"
                            << "?" << false << true << false << 1;
    QTest::newRow("ER three") << "ER123"
                              << "ERROR12"
                              << "?" << false << true << false << 1;
    QTest::newRow("EN") << "EN"
                        << ""
                        << "?" << true << true << false << 0;
    QTest::newRow("lower a") << "a"
                             << ""
                             << "?" << true << false << false << 0;
    QTest::newRow("lower e") << "e"
                             << ""
                             << "?" << true << false << false << 0;
    QTest::newRow("digit 0") << "0"
                             << ""
                             << "?" << true << false << false << 0;
}

void TestReplies::replies() {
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
    const QString saved = f.s().savedDisplay;
    const QString before = f.panel().displayText;
    f.link.takeWrites();
    f.link.receive(reply);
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

void TestReplies::nameBlock_data() {
    QTest::addColumn<QString>("block");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("forty") << "CLEAR   RED     GREEN   BLUE    DARK    "
                           << QStringList{"CLEAR   ", "RED     ", "GREEN   ", "BLUE    ",
                                          "DARK    "};
    QTest::newRow("forty five") << "AAAAAAAABBBBBBBBCCCCCCCCDDDDDDDDEEEEEEEE3\r\n!!"
                                << QStringList{"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD",
                                               "EEEEEEEE"};
    QTest::newRow("twelve") << "ONE     TWO " << QStringList{"ONE     ", "TWO ", "", "", ""};
}

void TestReplies::nameBlock() {
    QFETCH(QString, block);
    QFETCH(QStringList, names);
    ControllerFixture f;
    f.connectAt(1);
    f.c().mnuReadFilterDataClick();
    QCOMPARE(f.link.takeWrites(), QStringList{"WREAD "});
    QCOMPARE(f.link.rThreshold(), 40);
    QVERIFY(f.s().readingFilterData);
    QVERIFY(f.c().tmrGetFilter().isActive());
    // Whatever the one receive event delivers is the block, short or long.
    f.link.deliver(block);
    QCOMPARE(f.s().filterData, block);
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

void TestReplies::lateNameBlockIsAReply() {
    ControllerFixture f;
    f.connectAt(1);
    f.c().mnuReadFilterDataClick();
    f.link.deliver(QStringLiteral("ONE     TWO "));
    f.link.receive(QStringLiteral("C")); // at the threshold the block left behind
    QCOMPARE(f.s().wheelId, QStringLiteral("C"));
    QCOMPARE(f.s().filterNames[2], QString());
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
    f.c().tmrCheckLinkTimer(); // a whole silent period
    QVERIFY(f.panel().warningVisible);
    QVERIFY(f.link.writes().isEmpty());
    f.c().tmrCheckLinkTimer();
    QVERIFY(f.link.writes().isEmpty());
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
