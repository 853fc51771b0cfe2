/*
 * Checks the text on the panel's display, how it flashes during a move, and how NEXT, BACK, HOME
 * and the filter menu choose their commands. Starting a move saves a text; each flash tick then
 * turns a phase over and shows either the saved text or nothing. The tests call the tick handler
 * themselves, so the count of calls decides the phase. The filter number and the phase both live
 * in the controller and carry over from one move to the next.
 */
#include "ControllerFixture.h"
#include "TestMain.h"

class TestDisplayMotion : public QObject {
    Q_OBJECT
private slots:
    void spaceLetters_data();
    void spaceLetters();
    void flashAlternatesFromTheSavedText();
    void flashPhaseCarriesOverToTheNextFlash();
    void secondFlashInBlankPhaseSavesBlank();
    void nextAndBackWrap_data();
    void nextAndBackWrap();
    void twoNextsBeforeAnAnswer();
    void filterMenuLeavesFilterNumber();
    void homeFlashesSpacedHome();
    void notConnectedShowsMessageOnly_data();
    void notConnectedShowsMessageOnly();
};

// A text of n characters, up to eight, gives 8 + n: each character is followed by a blank, and one
// blank more stands for each that is missing. HOME with its leading blank has five, so 10 + 3
// makes 13; the empty text gives eight blanks.
void TestDisplayMotion::spaceLetters_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("spaced");
    QTest::newRow("eight") << "FILTER 1"
                           << "F I L T E R   1 ";
    QTest::newRow("leading blank") << " HOME"
                                   << "  H O M E    ";
    QTest::newRow("empty") << ""
                           << "        ";
    QTest::newRow("nine drops the ninth") << "ABCDEFGHI"
                                          << "A B C D E F G H ";
    QTest::newRow("four gives twelve") << "RED "
                                       << "R E D       ";
    // The emoji is the eighth character but takes two UTF-16 units, the eighth and ninth, so a cut
    // by units would split it.
    QTest::newRow("emoji eighth stays whole")
        << QStringLiteral("SUN SP \U0001F31E") << QStringLiteral("S U N   S P   \U0001F31E ");
}

void TestDisplayMotion::spaceLetters() {
    QFETCH(QString, text);
    QFETCH(QString, spaced);
    // The :: reaches the free function, which the test slot of the same name hides.
    QCOMPARE(::spaceLetters(text), spaced);
}

void TestDisplayMotion::flashAlternatesFromTheSavedText() {
    ControllerFixture f;
    f.connectAt(2);
    f.c().cmdNextClick();
    QVERIFY(f.c().tmrFlash().isActive());
    QVERIFY(f.panel().busyPointer);
    const QString saved = QStringLiteral("F I L T E R   2 ");
    // The phase starts off, so the first tick shows the saved text and the second blanks.
    f.c().tmrFlashTimer();
    QCOMPARE(f.panel().displayText, saved);
    f.c().tmrFlashTimer();
    QCOMPARE(f.panel().displayText, QString());
    f.c().tmrFlashTimer();
    QCOMPARE(f.panel().displayText, saved);
    f.link.receive(QStringLiteral("*"));
    QVERIFY(!f.c().tmrFlash().isActive());
    QCOMPARE(f.panel().displayText, saved);
    QVERIFY(!f.panel().busyPointer);
}

void TestDisplayMotion::flashPhaseCarriesOverToTheNextFlash() {
    ControllerFixture f;
    f.connectAt(2);
    f.c().cmdNextClick();
    f.c().tmrFlashTimer(); // shows the text: phase on
    f.link.receive(QStringLiteral("!"));
    f.c().cmdNextClick();
    // A flash that began afresh would show the text at its first tick; this one blanks, because
    // the last flash left the phase on.
    f.c().tmrFlashTimer();
    QCOMPARE(f.panel().displayText, QString());
}

// A flash started during the blank phase of another saves the blank display, which stays
// until the position report writes the name.
void TestDisplayMotion::secondFlashInBlankPhaseSavesBlank() {
    ControllerFixture f;
    f.connectAt(1);
    f.c().cmdNextClick();
    f.c().tmrFlashTimer();
    f.c().tmrFlashTimer();
    QCOMPARE(f.panel().displayText, QString());
    f.c().cmdNextClick();
    // The phase is on again here, but the text saved by the second NEXT is the blank, so the
    // display stays empty.
    f.c().tmrFlashTimer();
    QCOMPARE(f.panel().displayText, QString());
    f.link.receive(QStringLiteral("*"));
    QCOMPARE(f.panel().displayText, QString());
    f.c().tmrGetFilterTimer();
    f.link.receive(QStringLiteral("3"));
    QCOMPARE(f.panel().displayText, QStringLiteral("F I L T E R   3 "));
}

void TestDisplayMotion::nextAndBackWrap_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<bool>("next");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("to");
    QTest::newRow("next from 0") << 0 << true << "WGOTO1" << 1;
    QTest::newRow("next from 1") << 1 << true << "WGOTO2" << 2;
    QTest::newRow("next from 4") << 4 << true << "WGOTO5" << 5;
    QTest::newRow("next from 5") << 5 << true << "WGOTO1" << 1;
    QTest::newRow("back from 0") << 0 << false << "WGOTO5" << 5;
    QTest::newRow("back from 1") << 1 << false << "WGOTO5" << 5;
    QTest::newRow("back from 2") << 2 << false << "WGOTO1" << 1;
    QTest::newRow("back from 5") << 5 << false << "WGOTO4" << 4;
}

void TestDisplayMotion::nextAndBackWrap() {
    QFETCH(int, from);
    QFETCH(bool, next);
    QFETCH(QString, command);
    QFETCH(int, to);
    ControllerFixture f;
    // 0 is the number before a position report, so this case connects without one; from there NEXT
    // goes to 1 and BACK to 5.
    if (from == 0)
        f.connectNow();
    else
        f.connectAt(from);
    QCOMPARE(f.s().filterNumber, from);
    next ? f.c().cmdNextClick() : f.c().cmdBackClick();
    QCOMPARE(f.link.writes(), QStringList{command});
    QCOMPARE(f.s().filterNumber, to);
    QVERIFY(f.c().tmrFlash().isActive());
}

// The second click counts on from the number the first one set, 3 to 4 to 5, not from the last
// position the wheel reported.
void TestDisplayMotion::twoNextsBeforeAnAnswer() {
    ControllerFixture f;
    f.connectAt(3);
    f.c().cmdNextClick();
    f.c().cmdNextClick();
    QCOMPARE(f.link.writes(), (QStringList{"WGOTO4", "WGOTO5"}));
    QCOMPARE(f.s().filterNumber, 5);
}

void TestDisplayMotion::filterMenuLeavesFilterNumber() {
    ControllerFixture f;
    f.connectAt(1);
    f.c().mnuFilterClick(3);
    QCOMPARE(f.link.takeWrites(), QStringList{"WGOTO3"});
    QCOMPARE(f.s().filterNumber, 1);
    QVERIFY(f.c().tmrFlash().isActive());
    // The menu sent the wheel to 3 but left the number at 1, so NEXT goes to 2 and not to 4.
    f.c().cmdNextClick();
    QCOMPARE(f.link.writes(), QStringList{"WGOTO2"});
}

void TestDisplayMotion::homeFlashesSpacedHome() {
    ControllerFixture f;
    f.connectAt(4);
    f.c().cmdNextClick();
    f.c().tmrFlashTimer();
    f.c().tmrFlashTimer(); // blank phase
    f.link.takeWrites();
    // Homing writes its own text and saves that, so a start in the blank phase does not leave the
    // display blank as a second NEXT does.
    f.c().mnuHomeClick();
    QCOMPARE(f.link.writes(), QStringList{"WHOME "});
    QCOMPARE(f.panel().displayText, QStringLiteral("  H O M E    "));
    QCOMPARE(f.s().savedDisplay, QStringLiteral("  H O M E    "));
    QCOMPARE(f.s().filterNumber, 5);
}

void TestDisplayMotion::notConnectedShowsMessageOnly_data() {
    QTest::addColumn<int>("button");
    QTest::newRow("NEXT") << 0;
    QTest::newRow("BACK") << 1;
    QTest::newRow("HOME") << 2;
}

void TestDisplayMotion::notConnectedShowsMessageOnly() {
    QFETCH(int, button);
    ControllerFixture f;
    const QString before = f.panel().displayText;
    if (button == 0)
        f.c().cmdNextClick();
    else if (button == 1)
        f.c().cmdBackClick();
    else
        f.c().cmdHomeClick();
    QCOMPARE(f.toolkit.prompts(), QStringList{"You must CONNECT first."});
    QVERIFY(f.link.writes().isEmpty());
    QVERIFY(!f.c().tmrFlash().isActive());
    QCOMPARE(f.s().filterNumber, 0);
    QCOMPARE(f.panel().displayText, before);
}

VEK_TEST(TestDisplayMotion)
#include "tst_display_motion.moc"
