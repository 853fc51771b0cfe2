#include "Bench.h"
#include "TestMain.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>

class TestEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void connectMovesAndShowsTheFilter();
    void readFilterDataUpdatesTheFilterMenu();
    void sendFilterDataReachesTheWheel();
    void disconnectAndExitTellTheWheel();
    void closingTheWindowSendsNothing();
    void repliesAreHandledWhileARealBoxIsOpen();
    void farEndClosingWhileConnected();
};

void TestEndToEnd::connectMovesAndShowsTheFilter() {
    Bench b;
    b.click("cmdConnect");
    QTRY_VERIFY(b.heard().contains(QStringLiteral("WHOME ")));
    QCOMPARE(b.heard().first(), QStringLiteral("WSMODE"));
    QCOMPARE(b.scripted.prompts(), QStringList{"Ready to HOME?  (After HOME completes,\r"
                                               "      press Ctrl-R to READ the filter data.)"});
    QTRY_VERIFY(settledAt(b, 1));
    b.key(Qt::Key_F3);
    QTRY_VERIFY(settledAt(b, 3));
    b.click("cmdNext");
    QTRY_VERIFY(settledAt(b, 4));
    QCOMPARE(b.display(), QStringLiteral("F I L T E R   4 "));
    QCOMPARE(b.widget<QLineEdit>("txtVEKoutput")->text(), QStringLiteral("4"));
    QCOMPARE(b.heard().filter(QStringLiteral("WGOTO")), (QStringList{"WGOTO3", "WGOTO4"}));
    QCOMPARE(b.wheel->position(), 4);
}

void TestEndToEnd::readFilterDataUpdatesTheFilterMenu() {
    WheelOptions options;
    options.names = {"CLEAR   ", "RED     ", "GREEN   ", "BLUE    ", "DARK    "};
    Bench b(options);
    connectAndSettle(b);
    b.key(Qt::Key_R, Qt::ControlModifier);
    QTRY_COMPARE(b.window->action(MenuItem::Filter2)->text(), QStringLiteral("2=RED     "));
    QCOMPARE(b.window->action(MenuItem::Filter5)->text(), QStringLiteral("5=DARK    "));
    QTRY_COMPARE(b.display(), QStringLiteral("C L E A R       "));
    QCOMPARE(b.comm().rThreshold(), 1);
}

void TestEndToEnd::sendFilterDataReachesTheWheel() {
    WheelOptions options;
    options.identity = QChar(u'C');
    Bench b(options);
    connectAndSettle(b);
    b.window->action(MenuItem::WheelID)->trigger();
    QTRY_COMPARE(b.window->action(MenuItem::WheelID)->text(), QStringLiteral("Wheel I.D.= 'C'"));
    b.key(Qt::Key_S, Qt::ControlModifier);
    QTRY_VERIFY(b.widget("cmdDefineFilters")->isVisible());
    b.scripted.answerInput(QStringLiteral("2"));
    b.scripted.answerInput(QStringLiteral("violet"));
    b.click("cmdRenameFilters");
    b.scripted.answerYesNo(Toolkit::AnswerYes);
    b.click("cmdDefineFilters");
    QTRY_COMPARE(b.wheel->names()[1], QStringLiteral("VIOLET  "));
    QVERIFY(b.heard().contains(QStringLiteral("WLOADC")));
    QTRY_VERIFY(settledAt(b, 1)); // homed again after the Yes
    QVERIFY(b.scripted.allAnswersUsed());
}

void TestEndToEnd::disconnectAndExitTellTheWheel() {
    Bench b;
    connectAndSettle(b);
    b.click("cmdOnButton");
    QTRY_COMPARE(b.heard().last(), QStringLiteral("WEXITS"));
    QCOMPARE(b.display(), QStringLiteral("  VEK"));
    QVERIFY(!b.widget("cmdOnButton")->isVisible());
    const int before = b.heard().size();
    b.key(Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(b.scripted.endCalls(), 1);
    // Exit waited for the command to leave the port, so the wheel hears it.
    QTRY_COMPARE(b.heard().size(), before + 1);
    QCOMPARE(b.heard().last(), QStringLiteral("WEXITS"));
}

// Only Exit says goodbye to the wheel; the window's frame sends nothing, and the port and
// the timers go with the window.
void TestEndToEnd::closingTheWindowSendsNothing() {
    Bench b;
    connectAndSettle(b);
    QTRY_VERIFY(!b.controller->tmrGetFilter().isActive());
    const int before = b.heard().size();
    b.window->close();
    QVERIFY(!b.window->isVisible());
    QVERIFY(!b.comm().portOpen());
    QVERIFY(!b.controller->tmrCheckLink().isActive());
    QVERIFY(!b.controller->tmrFlash().isActive());
    // A marker written after the close arrives after anything the close may have sent.
    QFile line(b.pty.slavePath());
    QVERIFY(line.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    line.write("WIDENT");
    QTRY_COMPARE(b.heard().size(), before + 1);
    QCOMPARE(b.heard().last(), QStringLiteral("WIDENT"));
    QCOMPARE(b.scripted.endCalls(), 0);
}

// A real box runs its own event loop: while the rename box waits for the user, the move
// ends, the poll goes out and the position is shown behind it.
void TestEndToEnd::repliesAreHandledWhileARealBoxIsOpen() {
    Bench b({}, true);
    QElapsedTimer sinceStart;
    sinceStart.start();
    bool sawNameUnderBox = false;
    QTimer closer;
    connect(&closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!box)
            return;
        const bool renameBox = box->objectName() == QStringLiteral("inputBox");
        if (renameBox && settledAt(b, 3))
            sawNameUnderBox = true;
        // Other boxes close at once; none is ever left waiting for a user.
        if (!renameBox || sawNameUnderBox || sinceStart.elapsed() > 20000)
            box->reject();
    });
    closer.start(20);
    b.click("cmdConnect");
    QTRY_VERIFY(settledAt(b, 1));
    b.key(Qt::Key_S, Qt::ControlModifier);
    b.key(Qt::Key_F3);
    b.click("cmdRenameFilters"); // waits in the input box until the name is shown
    QVERIFY(sawNameUnderBox);
}

// When the far end goes away the program neither spins nor floods: it goes quiet, the
// next command reports one error, and the watchdog warns.
void TestEndToEnd::farEndClosingWhileConnected() {
    Bench b;
    connectAndSettle(b);
    b.wheel.reset(); // the wheel side goes first, as a pulled cable takes it
    b.pty.closeMaster();
    QTRY_VERIFY(!b.comm().portOpen());
    const double before = cpuSeconds();
    runEventLoopFor(1s);
    const double used = cpuSeconds() - before;
    QVERIFY2(used < 0.3,
             qPrintable(QStringLiteral("CPU seconds in one idle second: %1").arg(used)));
    QVERIFY(b.scripted.boxes().size() <= 2); // the connect message and at most one error
    b.scripted.clear();
    b.click("cmdNext");
    QCOMPARE(b.scripted.boxes().size(), 1);
    QCOMPARE(b.scripted.boxes().first().kind, ScriptedToolkit::Kind::Error);
    b.controller->tmrCheckLinkTimer();
    b.controller->tmrCheckLinkTimer();
    QVERIFY(b.widget("txtCheckLink")->isVisible());
    QCOMPARE(b.scripted.boxes().size(), 1);
}

VEK_TEST(TestEndToEnd)
#include "tst_endtoend.moc"
