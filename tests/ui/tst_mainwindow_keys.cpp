/*
 * Sends real key events to the main window and checks which menu action fires, what the link
 * records and which boxes open. A table of keys is crossed with the connection state and three
 * focus positions, and each combination runs on a fresh WindowFixture. The remaining tests look
 * closer at single keys: the clipboard, the About box, the port prompt, the exit, the connect and
 * the Alt keys of the menu bar. The fixture's connectNow() empties the recorded writes, so what is
 * compared afterwards comes from the key alone.
 */
#include "TestMain.h"
#include "WindowFixture.h"
#include "about/AboutBox.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

// Every shortcut key of the menus must reach its item whatever has the focus, the display
// included (a line edit would take Ctrl+C, Ctrl+X, Ctrl+A, Ctrl+D and Ctrl+H for itself),
// and a key whose item is disabled must do nothing at all.
class TestMainWindowKeys : public QObject {
    Q_OBJECT
private slots:
    void shortcut_data();
    void shortcut();
    void disabledKeyLeavesTheDisplayAlone();
    void aboutBoxOpensOnce();
    void selectCommPortAsksForThePort();
    void exitDisconnectsAndEnds();
    void connectKeyConnects();
    void accessKeysOpenTheMenus_data();
    void accessKeysOpenTheMenus();
};

namespace {

// Where the keyboard focus lies when the key is pressed. The value travels through the test data
// as an int and is cast back in shortcut().
enum class Focus { Display, Button, Nothing };

// One key, its menu item and the outcome in both connection states. The enabled flags are kept
// apart from the writes because an empty list is ambiguous: Ctrl+S while connected fires its
// action but sends nothing.
struct KeyCase {
    const char* name;
    QKeySequence key;
    const char* item;
    QStringList writesConnected;    // empty: the item is disabled while connected, or sends none
    QStringList writesDisconnected; //
    bool enabledConnected;
    bool enabledDisconnected;
};

const QList<KeyCase>& keyCases() {
    // Static, so the returned reference stays valid for the loop that reads it. Ctrl+X is the one
    // row that sends the same command in both states.
    static const QList<KeyCase> cases = {
        {"F1", Qt::Key_F1, "mnuFilter1", {"WGOTO1"}, {}, true, false},
        {"F2", Qt::Key_F2, "mnuFilter2", {"WGOTO2"}, {}, true, false},
        {"F3", Qt::Key_F3, "mnuFilter3", {"WGOTO3"}, {}, true, false},
        {"F4", Qt::Key_F4, "mnuFilter4", {"WGOTO4"}, {}, true, false},
        {"F5", Qt::Key_F5, "mnuFilter5", {"WGOTO5"}, {}, true, false},
        {"Ctrl+H", Qt::CTRL | Qt::Key_H, "mnuHome", {"WHOME "}, {}, true, false},
        {"Ctrl+R", Qt::CTRL | Qt::Key_R, "mnuReadFilterData", {"WREAD "}, {}, true, false},
        {"Ctrl+S", Qt::CTRL | Qt::Key_S, "mnuSetupFilters", {}, {}, true, false},
        {"Ctrl+D", Qt::CTRL | Qt::Key_D, "mnuDisconnect", {"WEXITS"}, {}, true, false},
        {"Ctrl+C", Qt::CTRL | Qt::Key_C, "mnuConnect", {}, {"WSMODE", "WHOME "}, false, true},
        {"Ctrl+X", Qt::CTRL | Qt::Key_X, "mnuExit", {"WEXITS"}, {"WEXITS"}, true, true},
        {"Ctrl+A", Qt::CTRL | Qt::Key_A, "mnuAboutBox", {}, {}, true, true},
        {"Ctrl+P", Qt::CTRL | Qt::Key_P, "mnuSelectCommPort", {}, {}, true, true},
    };
    return cases;
}

// UserDisplay matters most here, since a line edit handles several of these keys itself when the
// menu does not claim them first.
void focusOn(WindowFixture& f, Focus focus) {
    switch (focus) {
    case Focus::Display:
        f.find("UserDisplay")->setFocus();
        break;
    case Focus::Button:
        f.find("cmdNext")->setFocus();
        break;
    case Focus::Nothing:
        // With the focus cleared, press() finds no focused control and sends the key to the
        // window.
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        break;
    }
}

// Where a user's key goes: to the focused control, else to the window.
void press(WindowFixture& f, const QKeySequence& key) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &f.window;
    // Only the first combination of the sequence is sent, so a shortcut of several strokes would
    // be cut to its first one.
    const QKeyCombination combination = key[0];
    QTest::keyClick(target, combination.key(), combination.keyboardModifiers());
}

// Does nothing when no box is open, so shortcut() can call it after every key and not just after
// Ctrl+A.
void closeAboutBox(WindowFixture& f) {
    if (AboutBox* box = f.window.aboutBox())
        box->close();
}

} // namespace

void TestMainWindowKeys::shortcut_data() {
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("focus");
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<QString>("item");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QStringList>("writes");
    const QList<QPair<Focus, const char*>> focuses = {
        {Focus::Display, "display"}, {Focus::Button, "button"}, {Focus::Nothing, "no focus"}};
    // Two states, three focus positions and thirteen keys make 78 rows, with tags such as
    // "connected, display, F1".
    for (bool connected : {true, false}) {
        for (const auto& [focus, focusName] : focuses) {
            for (const KeyCase& c : keyCases()) {
                QTest::addRow("%s, %s, %s", connected ? "connected" : "disconnected", focusName,
                              c.name)
                    << connected << int(focus) << c.key << QString::fromLatin1(c.item)
                    << (connected ? c.enabledConnected : c.enabledDisconnected)
                    << (connected ? c.writesConnected : c.writesDisconnected);
            }
        }
    }
}

void TestMainWindowKeys::shortcut() {
    QFETCH(bool, connected);
    QFETCH(int, focus);
    QFETCH(QKeySequence, key);
    QFETCH(QString, item);
    QFETCH(bool, enabled);
    QFETCH(QStringList, writes);
    WindowFixture f;
    if (connected)
        f.connectNow();
    // Scripted after connectNow(), which clears the toolkit.
    f.toolkit.answerInput(QString()); // for Ctrl+P: no port typed
    focusOn(f, Focus(focus));
    auto* action = f.window.findChild<QAction*>(item);
    QVERIFY(action);
    // The state is checked before the key, so a wrong enabled flag is told apart from a key that
    // fails to arrive.
    QCOMPARE(action->isEnabled(), enabled);
    // The spy must exist before the key is pressed, or the signal would be missed.
    QSignalSpy triggered(action, &QAction::triggered);

    press(f, key);

    // Exactly one signal is wanted: two would mean the key reached the item twice, and a disabled
    // item must give none.
    QCOMPARE(triggered.count(), enabled ? 1 : 0);
    // In the disconnected rows nothing was cleared beforehand, so an empty list also shows that
    // start-up left no writes.
    QCOMPARE(f.link.writes(), writes);
    closeAboutBox(f);
}

// Ctrl+C belongs to Connect even while Connect is disabled: it copies nothing.
void TestMainWindowKeys::disabledKeyLeavesTheDisplayAlone() {
    WindowFixture f;
    f.connectNow();
    auto* display = qobject_cast<QLineEdit*>(f.find("UserDisplay"));
    display->setFocus();
    // There must be a selection, because a copy without one would leave the clipboard alone anyway
    // and prove nothing.
    display->selectAll();
    QVERIFY(display->hasSelectedText());
    QApplication::clipboard()->setText(QStringLiteral("before"));
    press(f, Qt::CTRL | Qt::Key_C);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
    QVERIFY(f.link.writes().isEmpty());
}

// The About box opens without waiting; asked again, the open box comes forward instead.
void TestMainWindowKeys::aboutBoxOpensOnce() {
    // The fixture is built inside the loop, so the second pass starts with a new window and no
    // About box.
    for (bool connected : {false, true}) {
        WindowFixture f;
        if (connected)
            f.connectNow();
        f.find("UserDisplay")->setFocus();
        press(f, Qt::CTRL | Qt::Key_A);
        // The guarded pointer turns null by itself when the box is destroyed, which the last check
        // of the loop waits for.
        QPointer<AboutBox> first = f.window.aboutBox();
        QVERIFY(first);
        QTRY_VERIFY(first->isVisible());
        QVERIFY(!first->isModal());

        // The About box may have taken the activation, and a window's shortcut works only while
        // that window is active. Without this step the second key could miss the menu.
        f.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        press(f, Qt::CTRL | Qt::Key_A);
        QCOMPARE(f.window.aboutBox(), first.data());
        // Counting the children catches a second box that aboutBox() would not reveal.
        QCOMPARE(f.window.findChildren<AboutBox*>().size(), 1);
        QTRY_COMPARE(QApplication::activeWindow(), first.data()); // brought forward
        QVERIFY(f.link.writes().isEmpty());
        first->close();
        QTRY_VERIFY(!first); // closing discards it
    }
}

void TestMainWindowKeys::selectCommPortAsksForThePort() {
    WindowFixture f;
    f.toolkit.answerInput(QString());
    f.find("cmdHome")->setFocus();
    press(f, Qt::CTRL | Qt::Key_P);
    QCOMPARE(f.toolkit.boxes().size(), 1);
    QCOMPARE(f.toolkit.boxes().first().kind, ScriptedToolkit::Kind::Input);
    QCOMPARE(f.toolkit.boxes().first().title, QStringLiteral("Communications Port"));
    QVERIFY(f.toolkit.allAnswersUsed());
    // The empty answer leaves the port at 1.
    QCOMPARE(f.link.commPort(), 1);
}

// The end of the program is counted by the scripted toolkit, so the test carries on after Ctrl+X
// and can see that WEXITS was sent as well.
void TestMainWindowKeys::exitDisconnectsAndEnds() {
    WindowFixture f;
    f.connectNow();
    f.find("UserDisplay")->setFocus();
    press(f, Qt::CTRL | Qt::Key_X);
    QCOMPARE(f.link.writes(), QStringList{"WEXITS"});
    QCOMPARE(f.toolkit.endCalls(), 1);
}

// The connect's box opens half-way through its steps: the window under it already shows the
// connected look, not the one from before the key.
void TestMainWindowKeys::connectKeyConnects() {
    WindowFixture f;
    f.find("UserDisplay")->setFocus();
    bool connectedUnderTheBox = false;
    // Must be set before the key, since the box opens while the key is being handled. If no box
    // opens, the flag stays false and the check below fails too.
    f.toolkit.whileNextBoxOpen([&] {
        // The caption is read as a property because find() returns a plain QWidget unless told
        // otherwise.
        connectedUnderTheBox =
            f.find("lblConnect")->property("text").toString() == u"DISCONNECT" &&
            f.find("cmdOnButton")->isVisible() && !f.find("txtCheckLink")->isVisible() &&
            f.window.findChild<QAction*>("mnuFilter3")->isEnabled();
    });
    press(f, Qt::CTRL | Qt::Key_C);
    QVERIFY(connectedUnderTheBox);
    QCOMPARE(f.link.writes(), (QStringList{"WSMODE", "WHOME "}));
    QCOMPARE(f.toolkit.boxes().size(), 1); // the OK-only "Ready to HOME?"
    QCOMPARE(f.find("lblConnect")->property("text").toString(), QStringLiteral("DISCONNECT"));
    QVERIFY(f.find("cmdOnButton")->isVisible());
    QVERIFY(!f.find("cmdOffButton")->isVisible());
    QVERIFY(f.window.findChild<QAction*>("mnuDisconnect")->isEnabled());
    QVERIFY(!f.window.findChild<QAction*>("mnuConnect")->isEnabled());
}

void TestMainWindowKeys::accessKeysOpenTheMenus_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("menu");
    QTest::newRow("Alt+I") << int(Qt::Key_I) << "mnuInitialize";
    QTest::newRow("Alt+F") << int(Qt::Key_F) << "mnuFilter";
    // G, since the ampersand in the Config caption stands before its last letter.
    QTest::newRow("Alt+G") << int(Qt::Key_G) << "mnuConfig";
}

void TestMainWindowKeys::accessKeysOpenTheMenus() {
    QFETCH(int, key);
    QFETCH(QString, menu);
    WindowFixture f;
    f.find("UserDisplay")->setFocus();
    // The key goes to the display, so the menu bar has to claim it from a focused line edit.
    QTest::keyClick(f.find("UserDisplay"), Qt::Key(key), Qt::AltModifier);
    auto* popup = f.window.findChild<QMenu*>(menu);
    QVERIFY(popup);
    QTRY_VERIFY(popup->isVisible());
    // Closed by hand so that no open popup outlives the check while the window is torn down.
    popup->close();
}

VEK_TEST(TestMainWindowKeys)
#include "tst_mainwindow_keys.moc"
