/*
 * Compares the built window with tables of designed values: places, fonts, captions, visibility,
 * colours, pictures, tab order and menus. The table tests mostly use the object name of a control
 * as the row tag, look the control up by it in a fresh WindowFixture and compare its properties.
 * Where a property cannot prove what is seen, the widget is grabbed to an image and its pixels are
 * examined. Tests of the connected look go through connectNow() first, and the link warning is
 * raised by calling the controller's timer handler instead of waiting. The menu test leaves the
 * fixture out, because it needs the window before start-up.
 */
#include "TestMain.h"
#include "WindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QtEndian>

// The panel must look as designed: every control at its pixel place, in its font and
// colours, shown or hidden as start-up leaves it, in the designed tab order.
class TestMainWindowLayout : public QObject {
    Q_OBJECT
private slots:
    void window();
    void controlsStayPutWhenResized();
    void geometry_data();
    void geometry();
    void fonts_data();
    void fonts();
    void captions_data();
    void captions();
    void captionsFitTheirLabels_data();
    void captionsFitTheirLabels();
    void buttonCaptionsFit_data();
    void buttonCaptionsFit();
    void visibilityAfterStartUp_data();
    void visibilityAfterStartUp();
    void colours();
    void renderedColours();
    void pictures();
    void pictureFormats();
    void warningLiesOverTheMakersMark();
    void tabOrder_data();
    void tabOrder();
    void menuTree();

private:
    static void addGeometryRows();
};

namespace {

// The point is in widget coordinates, while the grabbed image is in device pixels. At a ratio of 2
// the point (6, 14) is read at (12, 28).
QColor pixelAt(QWidget* widget, QPoint point) {
    return widget->grab().toImage().pixelColor(point * widget->devicePixelRatioF());
}

// Only exact matches count; the blended pixels at the edges of smoothed letters do not. Callers
// therefore ask for a modest minimum and not an exact number. The count is in device pixels and
// grows with the screen's ratio.
int pixelsOf(QWidget* widget, const QColor& colour) {
    const QImage image = widget->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y) == colour;
    return count;
}

} // namespace

void TestMainWindowLayout::window() {
    WindowFixture f;
    QCOMPARE(f.window.objectName(), QStringLiteral("frmVEK"));
    QCOMPARE(f.window.windowTitle(), QStringLiteral("Zelvo VEK Controller"));
    // 3744 x 5400 twips below the menu bar.
    QCOMPARE(f.window.centralWidget()->size(), QSize(250, 360));
    // The client area starts right under the menu bar, so the places in geometry_data() are
    // counted from there.
    QCOMPARE(f.window.centralWidget()->y(), f.window.menuBar()->height());
    const Qt::WindowFlags flags = f.window.windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    // A window of fixed size would have the same minimum and maximum.
    QVERIFY(f.window.minimumSize() != f.window.maximumSize()); // sizable
    QCOMPARE(f.window.backgroundRole(), QPalette::Window);

    // The display is locked, shows the arrow and has the focus when the window opens.
    auto* display = f.find<QLineEdit>("UserDisplay");
    QVERIFY(display->isReadOnly());
    QCOMPARE(display->cursor().shape(), Qt::ArrowCursor);
    // Focus arrives with the window's activation through the event loop, hence a check that
    // retries.
    QTRY_COMPARE(QApplication::focusWidget(), display);
}

void TestMainWindowLayout::controlsStayPutWhenResized() {
    WindowFixture f;
    // Holds every widget below the central one, at any depth, with its place before the resize.
    // The pointers stay valid because the fixture outlives the list.
    QList<QPair<QWidget*, QRect>> before;
    for (QWidget* child : f.window.centralWidget()->findChildren<QWidget*>())
        before.append({child, child->geometry()});
    // Guards against a lookup that finds too little, which would let the loop below pass without
    // checking much. The geometry table has 26 controls; a control may bring inner widgets of its
    // own, so more are allowed.
    QVERIFY(before.size() >= 26);
    f.window.resize(f.window.size() + QSize(120, 90));
    // 250 + 120 and 360 + 90. Waiting for the new size matters: comparing earlier could pass
    // before any layout had reacted.
    QTRY_COMPARE(f.window.centralWidget()->size(), QSize(370, 450));
    for (const auto& [child, geometry] : before)
        QVERIFY2(child->geometry() == geometry, qPrintable(child->objectName()));
}

// The container column is needed because a place is relative to the parent. A control moved to
// another parent could keep its numbers and still appear somewhere else.
void TestMainWindowLayout::geometry_data() {
    QTest::addColumn<QString>("container");
    QTest::addColumn<QRect>("expected");
    // Pixels at 96 dpi, each twips value divided by 15 and rounded.
    const QString client = QStringLiteral("client");
    const QString onOff = QStringLiteral("frmOnOff");
    QTest::newRow("frmMenuBar") << client << QRect(0, 0, 249, 9);
    QTest::newRow("lblVEK") << client << QRect(84, 24, 81, 33);
    QTest::newRow("lblSolvane") << client << QRect(56, 56, 137, 17);
    QTest::newRow("shpOnOff") << client << QRect(16, 72, 17, 17);
    QTest::newRow("txtVEKoutput") << client << QRect(64, 88, 121, 25);
    QTest::newRow("lblOn") << client << QRect(16, 96, 17, 17);
    QTest::newRow("frmOnOff") << client << QRect(16, 112, 17, 41);
    // Relative to frmOnOff at (16, 112), so the button appears at (17, 120) in the client area.
    QTest::newRow("cmdOnButton") << onOff << QRect(1, 8, 15, 13);
    QTest::newRow("cmdOffButton") << onOff << QRect(1, 24, 15, 13);
    QTest::newRow("lblDRO") << client << QRect(108, 112, 33, 17);
    QTest::newRow("UserDisplay") << client << QRect(64, 128, 121, 29);
    QTest::newRow("lblOff") << client << QRect(8, 160, 33, 17);
    QTest::newRow("cmdRenameFilters") << client << QRect(80, 184, 89, 25);
    QTest::newRow("cmdConnect") << client << QRect(32, 192, 33, 33);
    QTest::newRow("cmdHome") << client << QRect(184, 192, 33, 33);
    QTest::newRow("cmdDefineFilters") << client << QRect(80, 208, 89, 25);
    QTest::newRow("lblConnect") << client << QRect(8, 232, 73, 17);
    QTest::newRow("lblHome") << client << QRect(176, 232, 49, 17);
    QTest::newRow("cmdBack") << client << QRect(72, 248, 33, 33);
    QTest::newRow("cmdNext") << client << QRect(144, 248, 33, 33);
    QTest::newRow("lblBack") << client << QRect(72, 288, 33, 17);
    QTest::newRow("lblNext") << client << QRect(144, 288, 33, 17);
    QTest::newRow("Image1") << client << QRect(56, 312, 31, 24);
    QTest::newRow("lblZelvoInc") << client << QRect(88, 312, 121, 25);
    // Covers the rows 312 to 341 and so overlaps Image1, lblZelvoInc and the top of lblWWW. The
    // overlap is part of the design and is checked in warningLiesOverTheMakersMark().
    QTest::newRow("txtCheckLink") << client << QRect(24, 312, 201, 30);
    QTest::newRow("lblWWW") << client << QRect(56, 336, 137, 17);
}

void TestMainWindowLayout::geometry() {
    QFETCH(QString, container);
    QFETCH(QRect, expected);
    WindowFixture f;
    QWidget* widget = f.find(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(widget);
    // Checked before the geometry, so a wrong parent is reported as such and not as an odd offset.
    QCOMPARE(widget->parentWidget()->objectName(), container);
    QCOMPARE(widget->geometry(), expected);
}

// Each row gives the requested font and the substitute that may be rendered in its place. Sizes
// are fractional, such as 7.8, so the column is qreal and whole sizes are written as 12.0 to keep
// the type.
void TestMainWindowLayout::fonts_data() {
    QTest::addColumn<QString>("family");
    QTest::addColumn<qreal>("points");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    // Where the designed family is missing, set-up installs this one to render it.
    QTest::addColumn<QString>("standIn");
    QTest::addColumn<QString>("standInStyle");
    const QString arial = QStringLiteral("Arial");
    const QString narrow = QStringLiteral("Arial Narrow");
    const QString sans = QStringLiteral("Liberation Sans");
    const QString sansNarrow = QStringLiteral("Liberation Sans Narrow");
    QTest::newRow("lblVEK") << "HandelGotDBol" << 24.0 << true << false << "URW Gothic"
                            << "Demi";
    QTest::newRow("lblSolvane") << arial << 7.8 << true << false << sans << "Bold";
    QTest::newRow("lblOn") << narrow << 7.2 << false << false << sansNarrow << "Regular";
    QTest::newRow("lblDRO") << narrow << 7.2 << false << false << sansNarrow << "Regular";
    QTest::newRow("UserDisplay") << "Trebuchet MS" << 12.0 << false << false << "Cabin"
                                 << "Regular";
    QTest::newRow("lblOff") << narrow << 7.2 << false << false << sansNarrow << "Regular";
    QTest::newRow("lblConnect") << arial << 7.8 << true << false << sans << "Bold";
    QTest::newRow("lblHome") << arial << 7.8 << true << false << sans << "Bold";
    QTest::newRow("lblBack") << arial << 7.8 << true << false << sans << "Bold";
    QTest::newRow("lblNext") << arial << 7.8 << true << false << sans << "Bold";
    QTest::newRow("lblZelvoInc") << "Times New Roman" << 16.2 << true << true << "Liberation Serif"
                                 << "Bold Italic";
    // Arial Black comes in one weight only, black.
    QTest::newRow("txtCheckLink") << "Arial Black" << 12.0 << true << false << "Inter Black"
                                  << "Black";
    QTest::newRow("lblWWW") << arial << 7.8 << true << true << sans << "Bold Italic";
    // The form's font, for the controls without one of their own.
    const QString form = QStringLiteral("MS Sans Serif");
    // These set no font of their own, so they show whether the form's font is passed down to the
    // controls.
    QTest::newRow("cmdRenameFilters") << form << 8.0 << false << false << sans << "Regular";
    QTest::newRow("cmdDefineFilters") << form << 8.0 << false << false << sans << "Regular";
    QTest::newRow("txtVEKoutput") << form << 8.0 << false << false << sans << "Regular";
}

void TestMainWindowLayout::fonts() {
    QFETCH(QString, family);
    QFETCH(qreal, points);
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    QFETCH(QString, standIn);
    QFETCH(QString, standInStyle);
    WindowFixture f;
    QWidget* widget = f.find(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(widget);
    const QFont font = widget->font();
    // The requested font is compared first, as it does not depend on which fonts are installed.
    QCOMPARE(font.pointSizeF(), points);
    QCOMPARE(font.bold(), bold);
    QCOMPARE(font.italic(), italic);
    // QFontInfo tells which font is really used, where QFont only repeats the request.
    const QFontInfo rendered(font);
    const QString how = rendered.family() + u' ' + rendered.styleName();
    // The substitute is checked only when the designed family was not found. The family may carry
    // more text after the expected name, but the style must match exactly, so a missing weight
    // does not pass unnoticed.
    if (rendered.family() != family) {
        QVERIFY2(rendered.family().startsWith(standIn), qPrintable(how));
        QVERIFY2(rendered.styleName() == standInStyle, qPrintable(how));
    }
}

void TestMainWindowLayout::captions_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<Qt::Alignment>("alignment");
    // Labels write from the top; line edits centre their one line.
    const Qt::Alignment centred = Qt::AlignHCenter | Qt::AlignTop;
    const Qt::Alignment line = Qt::AlignVCenter;
    // The display face that stands in for the designed one is taller than the label.
    QTest::newRow("lblVEK") << "VEK" << (Qt::AlignHCenter | Qt::AlignVCenter);
    QTest::newRow("lblSolvane") << "Solvane  Filter  Wheel" << centred;
    QTest::newRow("lblOn") << "ON" << centred;
    QTest::newRow("lblDRO") << "DRO" << centred;
    QTest::newRow("lblOff") << "OFF" << centred;
    QTest::newRow("lblConnect") << "CONNECT" << centred;
    QTest::newRow("lblHome") << " HOME" << centred;
    QTest::newRow("lblBack") << "BACK" << centred;
    // The brackets are needed because << binds tighter than |.
    QTest::newRow("lblNext") << "NEXT" << (Qt::AlignLeft | Qt::AlignTop);
    QTest::newRow("lblZelvoInc") << "ZELVO, Inc." << (Qt::AlignRight | Qt::AlignTop);
    // The blanks are part of the text and shift the letters within the centred line, so they are
    // compared as well.
    QTest::newRow("UserDisplay") << "  V E K     " << (Qt::AlignHCenter | line);
    QTest::newRow("txtCheckLink") << "CHECK RS-232 LINK" << (Qt::AlignHCenter | line);
    QTest::newRow("txtVEKoutput") << "Text1" << (Qt::AlignLeft | line);
}

void TestMainWindowLayout::captions() {
    QFETCH(QString, text);
    QFETCH(Qt::Alignment, alignment);
    WindowFixture f;
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    // The lookup by type chooses the branch: a line edit is not found as a QLabel and goes to the
    // second half. A control that does not exist also ends up there and fails at its check.
    if (auto* label = f.find<QLabel>(name)) {
        QCOMPARE(label->text(), text);
        QCOMPARE(label->alignment(), alignment);
        // The overlapping labels depend on painting their own background; without it, whatever
        // lies below would show through.
        QVERIFY(label->autoFillBackground()); // opaque
        QCOMPARE(label->palette().color(QPalette::WindowText),
                 label->palette().color(QPalette::ButtonText));
        QCOMPARE(label->frameShape(), QFrame::NoFrame);
    } else {
        auto* edit = f.find<QLineEdit>(name);
        QVERIFY(edit);
        QCOMPARE(edit->text(), text);
        QCOMPARE(edit->alignment(), alignment);
    }
}

// The name is a column here, with the same text as the tag, so the test body does not read the
// tag.
void TestMainWindowLayout::captionsFitTheirLabels_data() {
    QTest::addColumn<QString>("name");
    for (const char* name : {"lblVEK", "lblSolvane", "lblOn", "lblDRO", "lblOff", "lblConnect",
                             "lblHome", "lblBack", "lblNext", "lblZelvoInc", "lblWWW"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// With the fonts as rendered here, no caption is cut off: no ink touches an edge of its
// label other than the one the caption is aligned to.
void TestMainWindowLayout::captionsFitTheirLabels() {
    QFETCH(QString, name);
    WindowFixture f;
    auto* label = f.find<QLabel>(name);
    QVERIFY(label);
    const QImage image = label->grab().toImage();
    // Ink is judged against the label's own background. On white, with lightness 255, a pixel
    // counts as ink below 195, so the faint rim of a smoothed letter is ignored. On a background
    // of 60 or less nothing could count, and the test would fail at the row count below.
    const int paper = label->palette().color(QPalette::Window).lightness();
    const auto ink = [&](int x, int y) { return image.pixelColor(x, y).lightness() < paper - 60; };
    const auto inkInRow = [&](int y) {
        for (int x = 0; x < image.width(); ++x)
            if (ink(x, y))
                return true;
        return false;
    };
    const auto inkInColumn = [&](int x) {
        for (int y = 0; y < image.height(); ++y)
            if (ink(x, y))
                return true;
        return false;
    };
    // Counts rows with ink, not pixels. More than four are required, because an empty label would
    // otherwise pass every edge check.
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        inked += inkInRow(y);
    QVERIFY(inked > 4);
    // The top and bottom rows must be clear for all labels, whatever their vertical alignment;
    // only the left and right edges have an exception.
    QVERIFY(!inkInRow(0));
    QVERIFY(!inkInRow(image.height() - 1));
    // lblNext is aligned left and lblZelvoInc right, so ink may touch that one side; the opposite
    // side is still checked.
    if (!(label->alignment() & Qt::AlignLeft))
        QVERIFY(!inkInColumn(0));
    if (!(label->alignment() & Qt::AlignRight))
        QVERIFY(!inkInColumn(image.width() - 1));
    // Catches what the edge checks cannot: a caption cut exactly in a gap between two letters
    // leaves no ink at the edge, yet its full width exceeds the label.
    QVERIFY(QFontMetrics(label->font()).horizontalAdvance(label->text()) <= label->width());
}

void TestMainWindowLayout::buttonCaptionsFit_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::newRow("cmdRenameFilters") << "cmdRenameFilters"
                                      << "Rename Filter";
    QTest::newRow("cmdDefineFilters") << "cmdDefineFilters"
                                      << "Send Filter Data";
}

// Both buttons are hidden after start-up, so the room for the text is asked from the style and not
// read from a grab.
void TestMainWindowLayout::buttonCaptionsFit() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    WindowFixture f;
    auto* button = f.find<QPushButton>(name);
    QVERIFY(button);
    QCOMPARE(button->text(), text);
    QStyleOptionButton option;
    // Takes size, state and palette from the button, which the style needs to work out the inner
    // area.
    option.initFrom(button);
    option.text = text;
    const QRect contents =
        button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    // The inner area excludes the frame, so it is narrower than the button's 89 pixels. A failure
    // prints the width that was available.
    QVERIFY2(QFontMetrics(button->font()).horizontalAdvance(text) <= contents.width(),
             qPrintable(QString::number(contents.width())));
}

// Three groups cover the same 26 controls as the geometry table: shown and enabled, hidden but
// enabled, and hidden and disabled.
void TestMainWindowLayout::visibilityAfterStartUp_data() {
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("enabled");
    for (const char* name :
         {"frmMenuBar",   "lblVEK",      "lblSolvane",  "shpOnOff", "lblOn",      "frmOnOff",
          "cmdOffButton", "lblDRO",      "UserDisplay", "lblOff",   "cmdConnect", "cmdHome",
          "lblConnect",   "lblHome",     "cmdBack",     "cmdNext",  "lblBack",    "lblNext",
          "Image1",       "lblZelvoInc", "lblWWW"})
        QTest::newRow(name) << true << true;
    // Hiding does not disable, so these are ready for use as soon as they are shown.
    for (const char* name : {"txtVEKoutput", "cmdOnButton", "cmdRenameFilters", "cmdDefineFilters"})
        QTest::newRow(name) << false << true;
    // Disabled as well as hidden, and it stays disabled when the warning appears;
    // renderedColours() relies on that.
    QTest::newRow("txtCheckLink") << false << false;
}

void TestMainWindowLayout::visibilityAfterStartUp() {
    QFETCH(bool, shown);
    QFETCH(bool, enabled);
    WindowFixture f;
    QWidget* widget = f.find(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(widget);
    // True only when all parents are visible too, so the fixture has to show the window first.
    QCOMPARE(widget->isVisible(), shown);
    QCOMPARE(widget->isEnabled(), enabled);
}

void TestMainWindowLayout::colours() {
    WindowFixture f;
    const QPalette display = f.find("UserDisplay")->palette();
    // The colour group is named because a palette keeps separate colours for active, inactive and
    // disabled widgets, and a plain lookup would depend on the widget's state.
    QCOMPARE(display.color(QPalette::Active, QPalette::Text), QColor(255, 0, 0));
    QCOMPARE(display.color(QPalette::Active, QPalette::Base), QColor(128, 0, 0));
    // Black on red although the box is disabled.
    const QPalette warning = f.find("txtCheckLink")->palette();
    QCOMPARE(warning.color(QPalette::Disabled, QPalette::Text), QColor(Qt::black));
    QCOMPARE(warning.color(QPalette::Disabled, QPalette::Base), QColor(255, 0, 0));
    // The same white face is required of the four large buttons, which carry no text of their own.
    for (const char* name : {"cmdConnect", "cmdHome", "cmdBack", "cmdNext"})
        QCOMPARE(f.find(QString::fromLatin1(name))->palette().color(QPalette::Button),
                 QColor(Qt::white));
}

// What is drawn, not only what is set: a style may paint a disabled or read-only box in
// colours of its own.
void TestMainWindowLayout::renderedColours() {
    WindowFixture f;
    QWidget* display = f.find("UserDisplay");
    // Six pixels from the left at half height lies between the frame and the centred text, so the
    // plain background is read.
    QCOMPARE(pixelAt(display, {6, display->height() / 2}), QColor(128, 0, 0));
    // Some pure red must be left in the letters; a style that greys read-only text would leave
    // none.
    QVERIFY(pixelsOf(display, QColor(255, 0, 0)) > 20);
    QWidget* lamp = f.find("shpOnOff");
    // The lamp is black while disconnected; the same point is read again after the connect and
    // must then be red.
    QCOMPARE(pixelAt(lamp, lamp->rect().center()), QColor(Qt::black));

    f.connectNow();
    f.controller.tmrCheckLinkTimer(); // a silent period: the warning shows
    QWidget* warning = f.find("txtCheckLink");
    QVERIFY(warning->isVisible());
    // Without this the colour checks below would not exercise the disabled case, the one where a
    // style is likely to step in.
    QVERIFY(!warning->isEnabled());
    QCOMPARE(pixelAt(warning, {6, warning->height() / 2}), QColor(255, 0, 0));
    QVERIFY(pixelsOf(warning, QColor(Qt::black)) > 50);
    QCOMPARE(pixelAt(lamp, lamp->rect().center()), QColor(255, 0, 0));
}

void TestMainWindowLayout::pictures() {
    WindowFixture f;
    // The window shows the icon file's picture, whichever file it is read from.
    const QImage shown = f.window.windowIcon().pixmap(32).toImage();
    QCOMPARE(shown.size(), QSize(32, 32));
    const auto format = QImage::Format_ARGB32_Premultiplied;
    // Images of different formats never compare equal, so both sides are converted. In the
    // premultiplied format fully transparent pixels are all the same, and a colour hidden under
    // them does not count.
    QCOMPARE(shown.convertToFormat(format),
             QImage(QStringLiteral(":/vek.ico")).convertToFormat(format));
    auto* image = f.find<QLabel>("Image1");
    QVERIFY(image->hasScaledContents()); // stretched to the control
    // The pixmap keeps its full 185 x 150 although the control is only 31 x 24; the label scales
    // it when painting.
    QCOMPARE(image->pixmap().size(), QSize(185, 150));
}

// The pictures keep the formats of the originals: a one-image 32 x 32 icon in 16 colours
// and an uncompressed 4-bit bitmap; the desktop's PNG icon is the same picture.
void TestMainWindowLayout::pictureFormats() {
    QFile icon(QStringLiteral(":/vek.ico"));
    QVERIFY(icon.open(QIODevice::ReadOnly));
    const QByteArray ico = icon.readAll();
    // The length is passed explicitly because the bytes start with a zero, which would end a plain
    // string at once.
    QCOMPARE(ico.mid(0, 6), QByteArray("\0\0\1\0\1\0", 6)); // an icon with one image
    // The entry for the first image follows the six header bytes: width, height and number of
    // colours, one byte each.
    QCOMPARE(quint8(ico[6]), quint8(32));
    QCOMPARE(quint8(ico[7]), quint8(32));
    QCOMPARE(quint8(ico[8]), quint8(16));

    QFile mark(QStringLiteral(":/maker-mark.bmp"));
    QVERIFY(mark.open(QIODevice::ReadOnly));
    const QByteArray bmp = mark.readAll();
    QVERIFY(bmp.startsWith("BM"));
    // Read as little-endian, the byte order of the file format, so the result does not depend on
    // the machine.
    QCOMPARE(qFromLittleEndian<quint16>(bmp.constData() + 28), quint16(4)); // bits per pixel
    QCOMPARE(qFromLittleEndian<quint32>(bmp.constData() + 30), quint32(0)); // uncompressed

    // Read from the source tree and not from the built-in resources, unlike the other two
    // pictures. A missing file gives an empty image and fails at the size check.
    const QImage png(QStringLiteral(VEK_SOURCE_DIR "/resources/vek-controller.png"));
    QCOMPARE(png.size(), QSize(32, 32));
    QCOMPARE(png.convertToFormat(QImage::Format_ARGB32),
             QImage(QStringLiteral(":/vek.ico")).convertToFormat(QImage::Format_ARGB32));
}

void TestMainWindowLayout::warningLiesOverTheMakersMark() {
    WindowFixture f;
    // The warning is raised on a connected window, by one call of the timer handler with nothing
    // received since the connect.
    f.connectNow();
    f.controller.tmrCheckLinkTimer();
    QWidget* client = f.window.centralWidget();
    QWidget* warning = f.find("txtCheckLink");
    QVERIFY(warning->isVisible());
    for (const char* name : {"Image1", "lblZelvoInc"}) {
        // The mark, the maker's name and the warning share one parent, so their rectangles can be
        // compared directly.
        const QRect covered = f.find(QString::fromLatin1(name))->geometry();
        QVERIFY2(warning->geometry().contains(covered), name);
        // Containment says nothing about stacking. childAt() returns the topmost visible child at
        // a point, so it proves that the warning lies above.
        for (QPoint corner : {covered.topLeft(), covered.bottomRight(), covered.center()})
            QCOMPARE(client->childAt(corner), warning);
    }
    const QRect www = f.find("lblWWW")->geometry();
    // The warning ends at row 341 and lblWWW covers 336 to 352. One row below its top, at 337, the
    // warning is hit.
    QCOMPARE(client->childAt(www.topLeft() + QPoint(0, 1)), warning);
    // Its last row, 352, is below the warning, so the label itself is found: it is covered only in
    // part.
    QCOMPARE(client->childAt(www.bottomLeft()), f.find("lblWWW"));
}

// Each list starts with the display and names the stops in order, without repeating the first at
// the end.
void TestMainWindowLayout::tabOrder_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("stops");
    // Hidden and disabled controls are passed over.
    QTest::newRow("disconnected") << "disconnected"
                                  << QStringList{"UserDisplay", "cmdHome", "cmdConnect",
                                                 "cmdBack",     "cmdNext", "cmdOffButton"};
    QTest::newRow("connected") << "connected"
                               << QStringList{"UserDisplay", "cmdHome", "cmdConnect",
                                              "cmdBack",     "cmdNext", "cmdOnButton"};
    // Setup mode adds cmdDefineFilters and cmdRenameFilters, which makes eight stops instead of
    // six.
    QTest::newRow("setup mode") << "setup"
                                << QStringList{"UserDisplay", "cmdHome",         "cmdConnect",
                                               "cmdBack",     "cmdNext",         "cmdDefineFilters",
                                               "cmdOnButton", "cmdRenameFilters"};
}

void TestMainWindowLayout::tabOrder() {
    QFETCH(QString, state);
    QFETCH(QStringList, stops);
    WindowFixture f;
    // Setup connects first as well, because its menu item is enabled only while connected.
    if (state != QLatin1String("disconnected"))
        f.connectNow();
    if (state == QLatin1String("setup"))
        f.controller.mnuSetupFiltersClick();
    // Set after the state changes, which may have moved the focus, so that the round begins at a
    // known stop.
    f.find("UserDisplay")->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), f.find("UserDisplay"));
    QStringList visited{QApplication::focusWidget()->objectName()};
    // One Tab for each stop leads back to the start: six stops give seven visited names, the last
    // being UserDisplay again. A control that should be skipped, or one that is missing, shifts
    // the list.
    for (int i = 0; i < stops.size(); ++i) {
        // The key goes to whatever has the focus now, so each step continues from where the last
        // one ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.append(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(visited, stops + QStringList{"UserDisplay"}); // and round again
}

void TestMainWindowLayout::menuTree() {
    // Built by hand because the fixture's constructor calls formLoad(), which changes captions:
    // "&1" becomes "1=FILTER 1". The order matters, since each object is given references to those
    // before it and must be destroyed before them.
    RecordingLink link;
    ScriptedToolkit toolkit;
    Controller controller(link, toolkit);
    MainWindow window(controller); // before start-up: the designed captions
    QStringList tree;
    for (QAction* menuAction : window.menuBar()->actions()) {
        tree.append(menuAction->objectName() + u' ' + menuAction->text());
        // Relies on every entry of the bar having a menu.
        for (QAction* item : menuAction->menu()->actions()) {
            QVERIFY(!item->isSeparator());
            // Before start-up even Disconnect is enabled; the disabled states seen in the other
            // tests are set later by the controller.
            QVERIFY(item->isEnabled());
            QVERIFY(!item->isCheckable());
            // Items are indented by two blanks to tell them from menus. The separator before the
            // key is added even when there is none, so the Wheel I.D. line ends in a blank.
            tree.append(QStringLiteral("  ") + item->objectName() + u' ' + item->text() + u' ' +
                        item->shortcut().toString());
        }
    }
    // The ampersands mark the access keys and are compared too: "E&xit" opens with X and "Confi&g"
    // with G. Names, order and shortcuts are held in the same list, so moving an item fails as
    // surely as renaming it.
    const QStringList designed = {
        "mnuInitialize &Initialize",
        "  mnuConnect &Connect Ctrl+C",
        "  mnuDisconnect &Disconnect Ctrl+D",
        "  mnuExit E&xit Ctrl+X",
        "mnuFilter &Filter",
        "  mnuWheelID Wheel I.D. ",
        "  mnuFilter1 &1 F1",
        "  mnuFilter2 &2 F2",
        "  mnuFilter3 &3 F3",
        "  mnuFilter4 &4 F4",
        "  mnuFilter5 &5 F5",
        "  mnuHome &Home Ctrl+H",
        "mnuConfig Confi&g",
        "  mnuSelectCommPort Select Comm &Port Ctrl+P",
        "  mnuReadFilterData &Read Filter Data Ctrl+R",
        "  mnuSetupFilters &Setup Filters Ctrl+S",
        "  mnuAboutBox &About . . . Ctrl+A",
    };
    QCOMPARE(tree, designed);
}

VEK_TEST(TestMainWindowLayout)
#include "tst_mainwindow_layout.moc"
