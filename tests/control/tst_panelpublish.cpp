/*
 * Puts a controller on a scripted link and toolkit, gives it one event or operation and counts the
 * panelChanged signals that come of it. Each test builds its Shown after the set-up steps, so that
 * what those steps publish is not counted, but before the event under test. At the end the copied
 * panel is compared with the live one, which catches a change made after the last signal. Boxes
 * are checked from callbacks queued before the operation starts, since the check has to run while
 * the operation is still inside its box.
 */
#include "ControllerFixture.h"
#include "TestMain.h"

// The window mirrors the panel each time it is published. These tests hold a copy of the
// panel as last published, which is what the window shows, and check that every event
// publishes at most once and that no box opens while the window shows an older panel.
class TestPanelPublish : public QObject {
    Q_OBJECT
private slots:
    void oneRefreshPerReply_data();
    void oneRefreshPerReply();
    void oneRefreshPerTick_data();
    void oneRefreshPerTick();
    void boxesOpenOverTheCurrentPanel_data();
    void boxesOpenOverTheCurrentPanel();
    void startUpErrorOpensOverTheDesignedPanel();
};

namespace {

// The lambda in watch holds this, and the connection ends with the controller, not with the Shown.
// A copied or moved Shown would get no updates, and a Shown must live for as long as its
// controller may still signal.
struct Shown {
    Panel panel;
    int refreshes = 0;

    explicit Shown(ControllerFixture& f) : panel(f.panel()) { watch(*f.controller); }
    Shown(Controller& c, const Panel& initial) : panel(initial) { watch(c); }

    void watch(Controller& c) {
        // Controller and test share a thread, so the lambda runs inside the signal and the copy is
        // made before the handler goes on. A check made in an open box therefore sees just what
        // had been published by then.
        QObject::connect(&c, &Controller::panelChanged, &c, [this, &c] {
            panel = c.panel();
            ++refreshes;
        });
    }
};

} // namespace

// Connected at filter 2 with a move to 3 flashing; then one reply.
void TestPanelPublish::oneRefreshPerReply_data() {
    QTest::addColumn<bool>("reading"); // Read Filter Data asked for first
    QTest::addColumn<QString>("reply");
    QTest::newRow("move done") << false << "*";
    QTest::newRow("command done") << false << "!";
    // Neither a poll nor an identity request precedes 4 or C here, so both leave the display text
    // alone; the reply text on the panel still changes and needs its one refresh.
    QTest::newRow("position") << false << "4";
    QTest::newRow("identity") << false << "C";
    QTest::newRow("E identity") << false << "E";
    QTest::newRow("error") << false << "ER12";
    QTest::newRow("no identity") << false << "EN";
    QTest::newRow("other") << false << "x";
    QTest::newRow("name block") << true << "CLEAR   RED     GREEN   BLUE    DARK    ";
}

void TestPanelPublish::oneRefreshPerReply() {
    QFETCH(bool, reading);
    QFETCH(QString, reply);
    ControllerFixture f;
    f.connectAt(2);
    f.c().mnuFilterClick(3);
    if (reading)
        f.c().mnuReadFilterDataClick();
    Shown shown(f);
    f.link.receive(reply);
    // The move-done reply alone stops the flash, puts the saved text back and arms the poll, yet
    // all of it must come out as one signal.
    QCOMPARE(shown.refreshes, 1);
    QVERIFY(shown.panel == f.panel());
}

void TestPanelPublish::oneRefreshPerTick_data() {
    QTest::addColumn<QString>("timer");
    QTest::addColumn<bool>("linkActive"); // something heard since the last watchdog tick
    QTest::addColumn<int>("refreshes");
    QTest::newRow("flash") << "tmrFlash" << true << 1;
    // A poll, or a watchdog tick on an active link, writes to the link and leaves the panel as it
    // was, so no signal is due.
    QTest::newRow("poll") << "tmrGetFilter" << true << 0;
    QTest::newRow("watchdog probe") << "tmrCheckLink" << true << 0;
    QTest::newRow("watchdog warning") << "tmrCheckLink" << false << 1;
}

void TestPanelPublish::oneRefreshPerTick() {
    QFETCH(QString, timer);
    QFETCH(bool, linkActive);
    QFETCH(int, refreshes);
    ControllerFixture f;
    f.connectAt(2);
    f.c().mnuFilterClick(3);
    // connectAt leaves the link active; this tick sends a probe and clears that flag. With no
    // reply in between, the next tick raises the warning, and only that one is counted, as Shown
    // does not exist yet.
    if (!linkActive)
        f.c().tmrCheckLinkTimer();
    Shown shown(f);
    if (timer == u"tmrFlash")
        f.c().tmrFlashTimer();
    else if (timer == u"tmrGetFilter")
        f.c().tmrGetFilterTimer();
    else
        f.c().tmrCheckLinkTimer();
    QCOMPARE(shown.refreshes, refreshes);
    // For the rows expecting 0 this shows that nothing changed silently.
    QVERIFY(shown.panel == f.panel());
}

// Each box, when it opens, finds the window showing the panel as it is; a reply handled
// while a box is open is shown before the handler that opened the box goes on.
void TestPanelPublish::boxesOpenOverTheCurrentPanel_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("replyDuringBox"); // "" for none
    // Input boxes count too: a rename with the answers 2 and red opens two and no message, while
    // the refused 9 opens one input box and then a message.
    QTest::addColumn<int>("boxes");
    QTest::newRow("connect") << "connect"
                             << "" << 1;
    QTest::newRow("connect, reply while the box is open") << "connect"
                                                          << "*" << 1;
    QTest::newRow("connect, port refusing writes") << "connect failing"
                                                   << "" << 2;
    QTest::newRow("NEXT while disconnected") << "next"
                                             << "" << 1;
    QTest::newRow("send filter data") << "send"
                                      << "" << 2;
    QTest::newRow("send filter data, reply while a box is open") << "send"
                                                                 << "4" << 2;
    QTest::newRow("rename") << "rename"
                            << "" << 2;
    QTest::newRow("rename, reply while a box is open") << "rename"
                                                       << "ER07" << 2;
    QTest::newRow("rename refused") << "rename refused"
                                    << "3" << 2;
    QTest::newRow("invalid port") << "port"
                                  << "5" << 2;
}

void TestPanelPublish::boxesOpenOverTheCurrentPanel() {
    QFETCH(QString, operation);
    QFETCH(QString, replyDuringBox);
    QFETCH(int, boxes);
    ControllerFixture f;
    if (operation == u"send" || operation.startsWith(u"rename")) {
        f.connectAt(2);
        f.c().mnuSetupFiltersClick();
    }
    Shown shown(f);
    bool replied = false;
    // One callback for each expected box. In a two-box row with a reply, the first box delivers it
    // and the second only checks that the window is up to date.
    for (int i = 0; i < boxes; ++i) {
        f.toolkit.whileNextBoxOpen([&] {
            QVERIFY2(shown.panel == f.panel(), qPrintable(QStringLiteral("stale panel under: ") +
                                                          f.toolkit.prompts().last()));
            if (replyDuringBox.isEmpty() || replied)
                return;
            replied = true;
            // The operation may have published before the box opened, so the reply is measured
            // from here and not from zero.
            const int before = shown.refreshes;
            f.link.receive(replyDuringBox);
            QCOMPARE(shown.refreshes, before + 1);
            QVERIFY(shown.panel == f.panel());
        });
    }
    if (operation == u"connect") {
        f.c().cmdConnectClick();
    } else if (operation == u"connect failing") {
        f.link.failWrites(true);
        f.c().cmdConnectClick();
    } else if (operation == u"next") {
        f.c().cmdNextClick();
    } else if (operation == u"send") {
        f.toolkit.answerYesNo(Toolkit::AnswerYes);
        f.c().cmdDefineFiltersClick();
    } else if (operation == u"rename") {
        f.toolkit.answerInput(QStringLiteral("2"));
        f.toolkit.answerInput(QStringLiteral("red"));
        f.c().cmdRenameFiltersClick();
    } else if (operation == u"rename refused") {
        f.toolkit.answerInput(QStringLiteral("9"));
        f.c().cmdRenameFiltersClick();
    } else if (operation == u"port") {
        f.link.failPort(7, commerror::InvalidPort);
        f.toolkit.answerInput(QStringLiteral("7"));
        f.c().mnuSelectCommPortClick();
    }
    // The callbacks check nothing if their box never opens, so the number of boxes is checked as
    // well.
    QCOMPARE(f.toolkit.boxes().size(), boxes);
    QVERIFY(f.toolkit.allAnswersUsed());
    QCOMPARE(replied, !replyDuringBox.isEmpty());
    QVERIFY(shown.panel == f.panel());
}

// Port 1 refused at start-up: the error box opens before the window has anything new to show.
void TestPanelPublish::startUpErrorOpensOverTheDesignedPanel() {
    // Built by hand because a ControllerFixture comes with its port already open, too late to
    // refuse it. The link and toolkit are declared first so that they outlive the controller.
    RecordingLink link;
    ScriptedToolkit toolkit;
    Controller controller(link, toolkit);
    link.failPort(1, commerror::InvalidPort);
    Shown shown(controller, controller.panel());
    toolkit.whileNextBoxOpen([&] { QVERIFY(shown.panel == controller.panel()); });
    controller.formLoad();
    QCOMPARE(toolkit.boxes().size(), 1);
    QCOMPARE(toolkit.boxes().first().kind, ScriptedToolkit::Kind::Error);
    QVERIFY(toolkit.allAnswersUsed());
    QCOMPARE(shown.refreshes, 1);
    QVERIFY(shown.panel == controller.panel());
}

VEK_TEST(TestPanelPublish)
#include "tst_panelpublish.moc"
