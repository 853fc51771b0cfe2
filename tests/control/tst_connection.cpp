/*
 * Checks how the controller connects, disconnects and exits, and how it reports a port that is
 * closed, fails or loses its device. Each test builds its own fixture, drives the controller by
 * calling its click and timer handlers directly, and plays the wheel's answers in through the
 * recording link. The outcome is read back from the commands the link recorded, the boxes the
 * scripted toolkit collected, and the controller's state and panel. A hook for the next box must
 * be set before the click that opens it.
 */
#include "ControllerFixture.h"
#include "TestMain.h"

class TestConnection : public QObject {
    Q_OBJECT
private slots:
    void connectSteps();
    void disconnectSteps();
    void disconnectInSetupModeLeavesIt();
    void connectTwiceTogglesOnce();
    void exitWhileDisconnected();
    void connectOnAClosedPortStaysDisconnected();
    void writeErrorsAreReportedOncePerUserAction();
    void deviceLostShowsTheWarningAtOnce();
};

void TestConnection::connectSteps() {
    ControllerFixture f;
    QStringList writtenBeforeBox;
    // The prompt to home must come between the two commands: the hook copies the writes while the
    // box is open, when WSMODE has gone out and WHOME has not.
    f.toolkit.whileNextBoxOpen([&] { writtenBeforeBox = f.link.writes(); });
    f.c().cmdConnectClick();
    QCOMPARE(writtenBeforeBox, QStringList{"WSMODE"});
    QCOMPARE(f.link.writes(), (QStringList{"WSMODE", "WHOME "}));
    QCOMPARE(f.toolkit.prompts(), QStringList{"Ready to HOME?  (After HOME completes,\r"
                                              "      press Ctrl-R to READ the filter data.)"});
    QVERIFY(f.s().connected);
    QCOMPARE(f.panel().connectCaption, QStringLiteral("DISCONNECT"));
    QCOMPARE(f.panel().lampRgb, RgbRed);
    QVERIFY(f.panel().onButtonVisible);
    QVERIFY(!f.panel().offButtonVisible);
    QVERIFY(!f.menu(MenuItem::Connect).enabled);
    for (MenuItem item :
         {MenuItem::Disconnect, MenuItem::WheelID, MenuItem::Filter1, MenuItem::Filter5,
          MenuItem::Home, MenuItem::ReadFilterData, MenuItem::SetupFilters})
        QVERIFY(f.menu(item).enabled);
    QCOMPARE(f.panel().displayText, QStringLiteral("  H O M E    "));
    QVERIFY(f.c().tmrFlash().isActive());
    QVERIFY(f.c().tmrCheckLink().isActive());
    QVERIFY(!f.panel().renameFiltersVisible);
}

// Disconnecting also ends a flash that is on and gives the pointer back; a poll that is
// armed still goes out.
void TestConnection::disconnectSteps() {
    ControllerFixture f;
    f.connectNow();
    f.link.receive(QStringLiteral("*")); // arms the poll
    f.c().cmdNextClick();
    // Drops the move command of the NEXT click, so that the next takeWrites holds only what
    // disconnecting writes.
    f.link.takeWrites();
    f.c().cmdOnButtonClick();
    QCOMPARE(f.link.takeWrites(), QStringList{"WEXITS"});
    QVERIFY(!f.s().connected);
    QCOMPARE(f.panel().connectCaption, QStringLiteral("CONNECT"));
    QCOMPARE(f.panel().displayText, QStringLiteral("  VEK"));
    QCOMPARE(f.panel().lampRgb, RgbBlack);
    QVERIFY(!f.panel().onButtonVisible);
    QVERIFY(f.panel().offButtonVisible);
    QVERIFY(f.menu(MenuItem::Connect).enabled);
    for (MenuItem item : {MenuItem::Disconnect, MenuItem::WheelID, MenuItem::Filter3,
                          MenuItem::Home, MenuItem::ReadFilterData, MenuItem::SetupFilters})
        QVERIFY(!f.menu(item).enabled);
    QVERIFY(!f.c().tmrCheckLink().isActive());
    QVERIFY(!f.c().tmrFlash().isActive());
    QVERIFY(!f.panel().busyPointer);
    QVERIFY(f.c().tmrGetFilter().isActive());
    f.c().tmrGetFilterTimer();
    QCOMPARE(f.link.writes(), QStringList{"WFILTR"});
    QVERIFY(f.toolkit.boxes().isEmpty());
}

// Setup mode must not outlast the connection: the disconnect clears the mode, hides the rename and
// define controls and gives the menu item back its first caption, although the item is also
// disabled.
void TestConnection::disconnectInSetupModeLeavesIt() {
    ControllerFixture f;
    f.connectNow();
    f.c().mnuSetupFiltersClick();
    f.c().mnuDisconnectClick();
    QVERIFY(!f.s().setupMode);
    QCOMPARE(f.menu(MenuItem::SetupFilters).caption, QStringLiteral("Setup Filters"));
    QVERIFY(!f.menu(MenuItem::SetupFilters).enabled);
    QVERIFY(!f.panel().renameFiltersVisible);
    QVERIFY(!f.panel().defineFiltersVisible);
}

// The connect button is a toggle, so the second click takes the disconnect path; one WSMODE and
// one WEXITS, with WEXITS last, show that neither click ran both paths.
void TestConnection::connectTwiceTogglesOnce() {
    ControllerFixture f;
    f.c().cmdConnectClick();
    f.c().cmdConnectClick();
    const QStringList writes = f.link.writes();
    QCOMPARE(writes.count("WSMODE"), 1);
    QCOMPARE(writes.count("WEXITS"), 1);
    QCOMPARE(writes.last(), QStringLiteral("WEXITS"));
}

void TestConnection::exitWhileDisconnected() {
    ControllerFixture f;
    int drainedBeforeTheEnd = 0;
    QStringList writtenBeforeTheEnd;
    // The hook runs when the program would end, so its copies show what was done by then; a look
    // after the click alone could not tell the order.
    f.toolkit.atEnd([&] {
        drainedBeforeTheEnd = f.link.drains();
        writtenBeforeTheEnd = f.link.writes();
    });
    f.c().mnuExitClick();
    QCOMPARE(f.link.writes(), QStringList{"WEXITS"});
    // "WEXITS" was written, and waited for, before the program ended.
    QCOMPARE(writtenBeforeTheEnd, QStringList{"WEXITS"});
    QCOMPARE(drainedBeforeTheEnd, 1);
    QCOMPARE(f.toolkit.endCalls(), 1);
    QVERIFY(f.c().ended());
    QCOMPARE(f.panel().displayText, QStringLiteral("  VEK"));
    // Nothing runs after the end.
    f.c().tmrCheckLinkTimer();
    f.link.receive(QStringLiteral("*"));
    // A connect click would otherwise write WSMODE and set connected, so the two checks after it
    // catch a handler that still runs.
    f.c().cmdConnectClick();
    QCOMPARE(f.link.writes(), QStringList{"WEXITS"});
    QVERIFY(!f.s().connected);
}

// Nothing can have reached the wheel through a port that is not open (port 1 failed at start,
// a failed selection): the one error is shown and the panel stays disconnected, as it was.
void TestConnection::connectOnAClosedPortStaysDisconnected() {
    ControllerFixture f;
    f.link.setPortOpen(false);
    // A copy, not a reference, since the panel itself may change with the clicks below.
    const Panel before = f.panel();
    // The second click must behave as the first: had the first set connected, the second would
    // take the disconnect path instead of giving the same 8018 error.
    for (int click = 0; click < 2; ++click) {
        f.toolkit.clear();
        f.c().cmdConnectClick();
        QCOMPARE(f.toolkit.boxes().size(), 1);
        QCOMPARE(f.toolkit.boxes().first().kind, ScriptedToolkit::Kind::Error);
        QVERIFY(f.toolkit.boxes().first().prompt.startsWith("8018"));
        QVERIFY(!f.s().connected);
        QCOMPARE(f.panel().connectCaption, before.connectCaption);
        QCOMPARE(f.panel().lampRgb, before.lampRgb);
        QCOMPARE(f.panel().onButtonVisible, before.onButtonVisible);
        QCOMPARE(f.panel().offButtonVisible, before.offButtonVisible);
        QCOMPARE(f.panel().displayText, before.displayText);
        QCOMPARE(f.panel().busyPointer, before.busyPointer);
        for (int i = 0; i < MenuItemCount; ++i)
            QCOMPARE(f.panel().menus[i].enabled, before.menus[i].enabled);
        QVERIFY(!f.c().tmrCheckLink().isActive());
        QVERIFY(!f.c().tmrFlash().isActive());
    }
}

// A port that fails while open is reported once per user action, however many writes and
// ticks follow; the program goes on.
void TestConnection::writeErrorsAreReportedOncePerUserAction() {
    ControllerFixture f;
    f.link.failWrites(true);
    f.c().cmdConnectClick();               // "WSMODE" and "WHOME " both fail
    QCOMPARE(f.toolkit.boxes().size(), 2); // one error and the connect message
    QCOMPARE(f.toolkit.boxes().first().kind, ScriptedToolkit::Kind::Error);
    QVERIFY(f.toolkit.boxes().first().prompt.startsWith("8020"));
    // Unlike a closed port, a port that fails while open leaves the controller connected.
    QVERIFY(f.s().connected);
    f.toolkit.clear();
    // The * arms the poll, so the ticks below have something to write, and their failures must
    // stay silent.
    f.link.receive(QStringLiteral("*"));
    for (int i = 0; i < 5; ++i) {
        f.c().tmrGetFilterTimer();
        f.c().tmrCheckLinkTimer();
    }
    QVERIFY(f.toolkit.boxes().isEmpty());
    // A new user action may report again, so this click gives one box of its own.
    f.c().cmdNextClick();
    QCOMPARE(f.toolkit.boxes().size(), 1);
    QCOMPARE(f.toolkit.endCalls(), 0);
    // The link lists only writes that succeeded, so the failed WSMODE, WHOME and later commands
    // leave it empty.
    QVERIFY(f.link.writes().isEmpty());
}

// An adapter pulled while open: the warning at once, no box by itself, nothing else changed.
void TestConnection::deviceLostShowsTheWarningAtOnce() {
    ControllerFixture f;
    f.connectAt(2);
    f.link.loseDevice();
    QVERIFY(f.panel().warningVisible);
    QVERIFY(f.s().connected);
    QCOMPARE(f.panel().lampRgb, RgbRed);
    QVERIFY(f.c().tmrCheckLink().isActive());
    QCOMPARE(f.s().filterNumber, 2);
    // The link check and the poll both tick with no device there, and neither may open a box.
    for (int i = 0; i < 3; ++i) {
        f.c().tmrCheckLinkTimer();
        f.c().tmrGetFilterTimer();
    }
    QVERIFY(f.toolkit.boxes().isEmpty());
    f.c().cmdNextClick(); // the user's command finds the device gone: one box
    QCOMPARE(f.toolkit.boxes().size(), 1);
    QCOMPARE(f.toolkit.boxes().first().kind, ScriptedToolkit::Kind::Error);
    f.link.restoreDevice();
    f.link.receive(QStringLiteral("3"));
    QVERIFY(!f.panel().warningVisible);
}

VEK_TEST(TestConnection)
#include "tst_connection.moc"
