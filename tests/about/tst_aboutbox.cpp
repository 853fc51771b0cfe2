/*
 * Checks the About box as a user meets it: its texts, places in pixels, focus order, ways of
 * closing, icon and the names given to assistive technology. Each test opens a box of its own
 * through OpenBox, with a scripted registry and toolkit and a recorded program start, so the tests
 * share no state. A slot ending in _data supplies the rows that Qt Test feeds to the slot of the
 * same name, and controls are found by object name. Tests that use the keyboard first wait for the
 * window to be active, since focus depends on it.
 */
#include "ScriptedRegistry.h"
#include "ScriptedToolkit.h"
#include "TestMain.h"
#include "Version.h"
#include "about/AboutBox.h"

#include <QAccessible>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace {

// Rounds to the nearest pixel at 15 twips each, for values from 0 up: 1932 is 128.8 pixels and
// gives 1939 / 15 = 129, while 2628 is 175.2 and gives 2635 / 15 = 175.
int px(int twips) {
    return (twips + 7) / 15;
}

// Width and height are rounded by themselves, not worked out from rounded right and bottom edges.
QRect designedRect(int left, int top, int width, int height) {
    return {px(left), px(top), px(width), px(height)};
}

// An About box as the main window opens it: deleted on close, shown without waiting.
// The registry is empty, so System Info ends in its message.
struct OpenBox {
    ScriptedRegistry registry;
    ScriptedToolkit toolkit;
    QStringList starts;
    // Closing deletes the box, and this pointer then turns null by itself; the closing test
    // watches for that.
    QPointer<AboutBox> box;

    OpenBox() {
        // The comma expression records the path and then yields true, as if the program had
        // started. Neither callback ever reports a failure.
        box = new AboutBox(
            nullptr, registry, [this](const QString& p) { return starts.append(p), true; },
            [](const QString&) { return true; }, toolkit);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    }
    // The body runs before the members are destroyed, so the registry, toolkit and list of starts
    // outlive the box that uses them. After a test has closed the box this deletes null, which
    // does nothing.
    ~OpenBox() { delete box; }

    // Null unless some descendant has both this name and this type.
    template <typename W = QWidget> W* child(const QString& name) const {
        return box->findChild<W*>(name);
    }
    QStringList lines(const QString& label) const {
        return child<QLabel>(label)->text().split(u'\n');
    }
    // Hands the outcome back instead of checking it here: QVERIFY returns only from the function
    // it stands in, so the test itself has to check.
    bool activate() const {
        box->activateWindow();
        return QTest::qWaitForWindowActive(box);
    }
};

} // namespace

class TestAboutBox : public QObject {
    Q_OBJECT
private slots:
    void texts_data();
    void texts();
    void descriptionLines();
    void disclaimerLines();
    void placesAndSizes_data();
    void placesAndSizes();
    void separatorLines_data();
    void separatorLines();
    void fixedDialogAtItsPlace();
    void focusAndTabOrder();
    void closing_data();
    void closing();
    void systemInfoUnavailableKeepsBoxOpen_data();
    void systemInfoUnavailableKeepsBoxOpen();
    void showsTheProgramIcon();
    void namesForAssistiveTechnology_data();
    void namesForAssistiveTechnology();
};

void TestAboutBox::texts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::newRow("caption") << "frmAbout"
                             << "About VEK Controller";
    QTest::newRow("title") << "lblTitle"
                           << "VEK Controller";
    QTest::newRow("version") << "lblVersion"
                             << QStringLiteral("Version ") + QLatin1String(version::Text);
    QTest::newRow("OK") << "cmdOK"
                        << "OK";
    // The ampersand makes S the access key, which a later test presses together with Alt.
    QTest::newRow("System Info") << "cmdSysInfo"
                                 << "&System Info...";
}

void TestAboutBox::texts() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    OpenBox f;
    // findChild searches descendants only, so the row that names the box itself has to be matched
    // separately.
    QWidget* widget = name == f.box->objectName() ? f.box.get() : f.child(name);
    QVERIFY(widget);
    // Labels and buttons carry their own text; what is neither is the box, whose text is its
    // caption.
    if (auto* label = qobject_cast<QLabel*>(widget))
        QCOMPARE(label->text(), text);
    else if (auto* button = qobject_cast<QPushButton*>(widget))
        QCOMPARE(button->text(), text);
    else
        QCOMPARE(widget->windowTitle(), text);
}

// The carriage returns of the built text must show as line breaks.
void TestAboutBox::descriptionLines() {
    OpenBox f;
    const QStringList lines = f.lines(QStringLiteral("lblDescription"));
    // Comes before the indexing: QCOMPARE leaves the test on a mismatch, so a shorter list is
    // never read past its end.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0],
             "This software is designed for use with the Zelvo VEK Solvane Filter Wheel.");
    QCOMPARE(lines[1], QString());
    QCOMPARE(
        lines[2],
        QStringLiteral("Copyright (C) %1 Zelvo, Inc.").arg(QLatin1String(version::CopyrightYears)));
    QVERIFY(!lines[3].trimmed().isEmpty());
    QVERIFY(!lines.join(QString()).contains(u'\r'));
}

void TestAboutBox::disclaimerLines() {
    OpenBox f;
    const QStringList lines = f.lines(QStringLiteral("lblDisclaimer"));
    QCOMPARE(lines.size(), 5); // each contact line is followed by a line break
    QCOMPARE(lines[0], "For questions or comments, please contact:");
    // The contact lines are held only to a two-space indent and some text, so their wording can
    // change without failing the test.
    for (int i = 1; i <= 3; ++i) {
        QVERIFY2(lines[i].startsWith(QStringLiteral("  ")), qPrintable(lines[i]));
        QVERIFY2(!lines[i].trimmed().isEmpty(), qPrintable(lines[i]));
    }
    // The break after the third contact line leaves this empty last piece in the split.
    QCOMPARE(lines[4], QString());
    QVERIFY(!lines.join(QString()).contains(u'\r'));
}

void TestAboutBox::placesAndSizes_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    // The picture box takes the size of its 32 x 32 picture at its designed corner.
    QTest::newRow("picIcon") << "picIcon"
                             << QRect(designedRect(240, 240, 0, 0).topLeft(), QSize(32, 32));
    QTest::newRow("lblTitle") << "lblTitle" << designedRect(1050, 240, 3885, 480);
    QTest::newRow("lblVersion") << "lblVersion" << designedRect(1050, 780, 3885, 225);
    QTest::newRow("lblDescription") << "lblDescription" << designedRect(1050, 1125, 3885, 1170);
    QTest::newRow("cmdOK") << "cmdOK" << designedRect(4245, 2625, 1260, 345);
    // These sizes are no multiples of 15, so the rounding counts: the label sits at 16, 175 and
    // measures 258 x 55 pixels.
    QTest::newRow("lblDisclaimer") << "lblDisclaimer" << designedRect(240, 2628, 3876, 828);
    QTest::newRow("cmdSysInfo") << "cmdSysInfo" << designedRect(4260, 3075, 1245, 345);
}

void TestAboutBox::placesAndSizes() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    OpenBox f;
    QWidget* widget = f.child(name);
    QVERIFY(widget);
    QVERIFY(widget->isVisible());
    QCOMPARE(widget->geometry(), geometry);
}

// Grey above white: the etched separator between the notices.
void TestAboutBox::separatorLines_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<int>("toX");
    QTest::addColumn<int>("width");
    QTest::addColumn<QColor>("colour");
    // Ends are in twips, thickness in pixels. The grey line's 2451 comes to y = 163 and the white
    // one's 2466 to y = 164, so the white line starts right beneath the one-pixel grey line.
    QTest::newRow("grey") << "Line1_1" << QPoint(90, 2451) << 5660 << 1 << QColor(128, 128, 128);
    QTest::newRow("white") << "Line1_0" << QPoint(105, 2466) << 5660 << 2 << QColor(Qt::white);
}

void TestAboutBox::separatorLines() {
    QFETCH(QString, name);
    QFETCH(QPoint, from);
    QFETCH(int, toX);
    QFETCH(int, width);
    QFETCH(QColor, colour);
    OpenBox f;
    auto* line = f.child<QFrame>(name);
    QVERIFY(line);
    // Both ends are rounded before subtracting, so both lines stop at x = 377: the grey one is 377
    // - 6 = 371 pixels long, the white one 377 - 7 = 370.
    QCOMPARE(line->geometry(), QRect(px(from.x()), px(from.y()), px(toX) - px(from.x()), width));
    // A plain child widget does not paint its Window colour unless this is set.
    QVERIFY(line->autoFillBackground());
    QCOMPARE(line->palette().color(QPalette::Window), colour);
    // The palette tells only which colour was set; the grabbed pixel shows that it is painted and
    // that no frame is drawn over it.
    QCOMPARE(line->grab().toImage().pixelColor(0, 0), colour);
}

void TestAboutBox::fixedDialogAtItsPlace() {
    OpenBox f;
    // Comes to 382 x 238 pixels. With the minimum and maximum both equal to it, the user cannot
    // resize the box.
    const QSize client(px(5736), px(3564));
    QCOMPARE(f.box->size(), client);
    QCOMPARE(f.box->minimumSize(), client);
    QCOMPARE(f.box->maximumSize(), client);
    QVERIFY(f.box->isWindow());
    QCOMPARE(f.box->windowType(), Qt::Dialog);
    const Qt::WindowFlags flags = f.box->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    // The position is read only once the window system has shown the window.
    QVERIFY(QTest::qWaitForWindowExposed(f.box));
    // On a desktop of several screens, the box's screen need not begin at 0, 0, so its origin is
    // taken off. What remains is the corner of the client area, not of the frame: 156, 129 pixels.
    const QPoint screenOrigin = f.box->screen()->geometry().topLeft();
    QCOMPARE(f.box->mapToGlobal(QPoint(0, 0)) - screenOrigin, QPoint(px(2340), px(1932)));
}

void TestAboutBox::focusAndTabOrder() {
    OpenBox f;
    QVERIFY(f.activate());
    // The first name is where the focus starts; its return at the end shows that Tab wraps round.
    const QStringList order{"cmdOK", "picIcon", "cmdSysInfo", "cmdOK"};
    QTRY_COMPARE(QApplication::focusWidget(), f.child(order[0]));
    for (qsizetype i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), order[i]);
    }
    // One step back from OK must land on System Info, so the ring holds in the other direction
    // too.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget()->objectName(), order[2]);
}

void TestAboutBox::closing_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key"); // 0: click the button in focus
    QTest::newRow("OK clicked") << "cmdOK" << 0;
    QTest::newRow("Enter on OK") << "cmdOK" << int(Qt::Key_Return);
    // Qt has separate codes for Return and the keypad's Enter, so each needs its own row.
    QTest::newRow("keypad Enter on OK") << "cmdOK" << int(Qt::Key_Enter);
    // The icon takes the focus but is a label, not a button, so the key has to work through the
    // box.
    QTest::newRow("Enter on the icon") << "picIcon" << int(Qt::Key_Return);
    QTest::newRow("Esc") << "cmdOK" << int(Qt::Key_Escape);
    QTest::newRow("Esc on System Info") << "cmdSysInfo" << int(Qt::Key_Escape);
}

void TestAboutBox::closing() {
    QFETCH(QString, focus);
    QFETCH(int, key);
    OpenBox f;
    QVERIFY(f.activate());
    QWidget* target = f.child(focus);
    target->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), target);
    if (key == 0)
        QTest::mouseClick(target, Qt::LeftButton);
    else
        QTest::keyClick(target, Qt::Key(key));
    // Delete on close takes effect through the event loop, hence the wait. A box that was merely
    // hidden would fail here.
    QTRY_VERIFY(f.box.isNull());
    // No way of closing may bring up a message, not even Esc with System Info in focus.
    QCOMPARE(f.toolkit.boxes().size(), 0);
}

void TestAboutBox::systemInfoUnavailableKeepsBoxOpen_data() {
    QTest::addColumn<int>("key"); // 0: click
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("click") << 0 << Qt::KeyboardModifiers();
    QTest::newRow("Enter on System Info") << int(Qt::Key_Return) << Qt::KeyboardModifiers();
    QTest::newRow("access key") << int(Qt::Key_S) << Qt::KeyboardModifiers(Qt::AltModifier);
}

void TestAboutBox::systemInfoUnavailableKeepsBoxOpen() {
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    OpenBox f;
    QVERIFY(f.activate());
    auto* button = f.child<QPushButton>(QStringLiteral("cmdSysInfo"));
    if (key == 0) {
        QTest::mouseClick(button, Qt::LeftButton);
    } else {
        button->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), button);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
    }
    // The whole list is compared, so the message has to be the only one given.
    QTRY_COMPARE(f.toolkit.prompts(),
                 QStringList{"System Information Is Unavailable At This Time"});
    QCOMPARE(f.toolkit.boxes().first().kind, ScriptedToolkit::Kind::Message);
    QCOMPARE(f.starts, QStringList{});
    // The box must survive the failure: neither deleted nor hidden.
    QVERIFY(!f.box.isNull());
    QVERIFY(f.box->isVisible());
    QCOMPARE(f.registry.openKeys(), 0);
}

void TestAboutBox::showsTheProgramIcon() {
    OpenBox f;
    auto* icon = f.child<QLabel>(QStringLiteral("picIcon"));
    QVERIFY(icon);
    const QImage expected = QImage(QStringLiteral(":/vek.ico"));
    // A resource that is missing or cannot be decoded gives a null image, and two null images
    // could pass as equal below.
    QVERIFY(!expected.isNull());
    const QImage shown = icon->pixmap().toImage();
    // Both go to one format first, because a picture that has been through a pixmap may have
    // another pixel format, and images of different formats can compare unequal with the same
    // content.
    QCOMPARE(shown.convertToFormat(QImage::Format_ARGB32),
             expected.convertToFormat(QImage::Format_ARGB32));
    // Shown as it is: the box takes the picture's size instead of squeezing it.
    QVERIFY(!icon->hasScaledContents());
    QCOMPARE(icon->size(), expected.size());
}

void TestAboutBox::namesForAssistiveTechnology_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("accessibleName");
    QTest::newRow("title") << "lblTitle"
                           << "VEK Controller";
    QTest::newRow("version") << "lblVersion"
                             << QStringLiteral("Version ") + QLatin1String(version::Text);
    QTest::newRow("OK") << "cmdOK"
                        << "OK";
    // Unlike the button's text, the name has no ampersand, which only marks the access key.
    QTest::newRow("System Info") << "cmdSysInfo"
                                 << "System Info...";
}

void TestAboutBox::namesForAssistiveTechnology() {
    QFETCH(QString, name);
    QFETCH(QString, accessibleName);
    OpenBox f;
    // The interface belongs to Qt's accessibility cache, so the test does not delete it.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(f.child(name));
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), accessibleName);
}

// The class is declared in a .cpp file, so the moc output has to be included below; Qt Test finds
// the slots through it.
VEK_TEST(TestAboutBox)
#include "tst_aboutbox.moc"
