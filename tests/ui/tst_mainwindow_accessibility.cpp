/*
 * Reads the main window through Qt's accessibility interfaces and compares roles, names, values
 * and states with fixed expectations. One test takes its rows from a table whose row tags are the
 * object names of the controls; the other two compare what is announced before and after a connect
 * made through the fixture. The menus are flattened to one string per menu, so captions, keys and
 * disabled states are compared together. Every test builds its own WindowFixture, so no connection
 * state passes from one to the next.
 */
#include "TestMain.h"
#include "WindowFixture.h"

#include <QAccessible>
#include <QMenuBar>
#include <QTest>

// Assistive technology must find every control under the caption a sighted user reads
// beside it; the panel buttons, the lamp and the picture carry no text of their own.
class TestMainWindowAccessibility : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this slot first to fill the rows, then runs controls() once for each row; the
    // _data ending ties the two together, so they must be renamed together.
    void controls_data();
    void controls();
    void namesFollowTheConnection();
    void menuItems();
};

namespace {

// A null object gives null instead of a query, so a failed lookup can be caught by the caller. Qt
// keeps ownership of the interface; it must not be deleted here.
QAccessibleInterface* accessible(QObject* object) {
    return object ? QAccessible::queryAccessibleInterface(object) : nullptr;
}

// Each menu of the bar as "Name: item, item, ..." with a disabled item in brackets.
QStringList menuTexts(QMenuBar* bar) {
    QStringList menus;
    QAccessibleInterface* barInterface = accessible(bar);
    for (int i = 0; i < barInterface->childCount(); ++i) {
        QAccessibleInterface* menu = barInterface->child(i);
        QStringList items;
        // The popup is the menu entry's first child. Without one the inner loop does not run and
        // the entry ends after its colon.
        QAccessibleInterface* popup = menu->childCount() ? menu->child(0) : nullptr;
        for (int j = 0; popup && j < popup->childCount(); ++j) {
            QAccessibleInterface* item = popup->child(j);
            QString text = item->text(QAccessible::Name);
            const QString key = item->text(QAccessible::Accelerator);
            if (!key.isEmpty())
                text += u' ' + key;
            // The key is inside the brackets: a disabled Disconnect with Ctrl+D becomes
            // "[Disconnect Ctrl+D]", and an item without a key is its caption alone.
            items.append(item->state().disabled ? u'[' + text + u']' : text);
        }
        menus.append(menu->text(QAccessible::Name) + QStringLiteral(": ") +
                     items.join(QStringLiteral(", ")));
    }
    return menus;
}

} // namespace

void TestMainWindowAccessibility::controls_data() {
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    // Held as int because a streamed value must have the exact type of its column.
    const int text = QAccessible::StaticText;
    const int button = QAccessible::PushButton;
    QTest::newRow("UserDisplay") << int(QAccessible::EditableText) << "DRO display";
    QTest::newRow("txtCheckLink") << int(QAccessible::EditableText) << "Link warning";
    QTest::newRow("lblVEK") << text << "VEK";
    QTest::newRow("lblSolvane") << text << "Solvane  Filter  Wheel";
    QTest::newRow("lblOn") << text << "ON";
    QTest::newRow("lblDRO") << text << "DRO";
    QTest::newRow("lblOff") << text << "OFF";
    QTest::newRow("lblConnect") << text << "CONNECT";
    // The blank in front is part of the label's caption; the button cmdHome has its name without
    // it.
    QTest::newRow("lblHome") << text << " HOME";
    QTest::newRow("lblBack") << text << "BACK";
    QTest::newRow("lblNext") << text << "NEXT";
    QTest::newRow("lblZelvoInc") << text << "ZELVO, Inc.";
    QTest::newRow("lblWWW") << text << "www.zelvo-inc.example";
    QTest::newRow("cmdConnect") << button << "CONNECT";
    QTest::newRow("cmdHome") << button << "HOME";
    QTest::newRow("cmdBack") << button << "BACK";
    QTest::newRow("cmdNext") << button << "NEXT";
    QTest::newRow("cmdOnButton") << button << "ON";
    QTest::newRow("cmdOffButton") << button << "OFF";
    QTest::newRow("cmdRenameFilters") << button << "Rename Filter";
    QTest::newRow("cmdDefineFilters") << button << "Send Filter Data";
    QTest::newRow("Image1") << int(QAccessible::Graphic) << "ZELVO mark";
    QTest::newRow("shpOnOff") << int(QAccessible::Graphic) << "ON/OFF lamp";
}

void TestMainWindowAccessibility::controls() {
    QFETCH(int, role);
    QFETCH(QString, name);
    WindowFixture f;
    // The row tag doubles as the object name, so a mistyped tag finds nothing and stops at the
    // check below.
    QAccessibleInterface* iface = accessible(f.find(QString::fromLatin1(QTest::currentDataTag())));
    QVERIFY(iface);
    QCOMPARE(int(iface->role()), role);
    QCOMPARE(iface->text(QAccessible::Name), name);
}

void TestMainWindowAccessibility::namesFollowTheConnection() {
    WindowFixture f;
    // The interfaces are fetched once and read again after each change, so they must report the
    // current state.
    QAccessibleInterface* display = accessible(f.find("UserDisplay"));
    QAccessibleInterface* lamp = accessible(f.find("shpOnOff"));
    QAccessibleInterface* connect = accessible(f.find("cmdConnect"));
    QCOMPARE(display->text(QAccessible::Value), QStringLiteral("  V E K     "));
    QCOMPARE(lamp->text(QAccessible::Description), QStringLiteral("off"));

    f.connectNow();
    QCOMPARE(lamp->text(QAccessible::Description), QStringLiteral("on"));
    QCOMPARE(connect->text(QAccessible::Name), QStringLiteral("DISCONNECT"));
    QCOMPARE(display->text(QAccessible::Value), QStringLiteral("  H O M E    "));

    f.controller.mnuDisconnectClick();
    QCOMPARE(lamp->text(QAccessible::Description), QStringLiteral("off"));
    QCOMPARE(connect->text(QAccessible::Name), QStringLiteral("CONNECT"));
}

void TestMainWindowAccessibility::menuItems() {
    WindowFixture f;
    const QStringList afterStartUp = {
        "Initialize: Connect Ctrl+C, [Disconnect Ctrl+D], Exit Ctrl+X",
        "Filter: [Wheel I.D.= '?'], [1=FILTER 1 F1], [2=FILTER 2 F2], [3=FILTER 3 F3], "
        "[4=FILTER 4 F4], [5=FILTER 5 F5], [Home Ctrl+H]",
        "Config: Select Comm Port Ctrl+P, [Read Filter Data Ctrl+R], [Setup Filters Ctrl+S], "
        "About . . . Ctrl+A",
    };
    QCOMPARE(menuTexts(f.window.menuBar()), afterStartUp);

    f.connectNow();
    // Connecting moves the brackets from Disconnect to Connect and removes them from the Filter
    // and Config items; captions and keys stay as they were.
    const QStringList connected = {
        "Initialize: [Connect Ctrl+C], Disconnect Ctrl+D, Exit Ctrl+X",
        "Filter: Wheel I.D.= '?', 1=FILTER 1 F1, 2=FILTER 2 F2, 3=FILTER 3 F3, 4=FILTER 4 F4, "
        "5=FILTER 5 F5, Home Ctrl+H",
        "Config: Select Comm Port Ctrl+P, Read Filter Data Ctrl+R, Setup Filters Ctrl+S, "
        "About . . . Ctrl+A",
    };
    QCOMPARE(menuTexts(f.window.menuBar()), connected);
}

VEK_TEST(TestMainWindowAccessibility)
#include "tst_mainwindow_accessibility.moc"
