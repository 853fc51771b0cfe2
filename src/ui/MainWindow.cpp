/*
 * Builds the panel window from fixed twip positions and keeps it in step with the controller.
 * Clicks and menu actions go straight to the controller's handlers; when it emits panelChanged,
 * showPanel copies the published Panel into the widgets and menu actions. A click therefore
 * changes no widget here by itself. The constructor creates the actions and widgets first, then
 * sets the tab order and connections, which use the stored pointers, and finally draws the first
 * state. The About box is made on request, and closing the window unloads the controller.
 */
#include "MainWindow.h"

#include "LampShape.h"
#include "PanelDisplayEdit.h"
#include "about/AboutBox.h"
#include "control/Controller.h"
#include "widgets/Fonts.h"
#include "widgets/Pictures.h"
#include "widgets/Twips.h"

#include <QAction>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>

namespace {

// Labels, the lamp and the picture are drawn on the form itself, so every box, button and
// frame lies over them where they overlap (the display over the foot of "DRO", the
// warning box over the maker's mark).
void drawnOnTheForm(QWidget* widget) {
    // Puts the widget beneath all its present siblings, so of two lowered widgets the later one
    // lies deeper.
    widget->lower();
}

// Creates a label at a designed place and lowers it at once. Only a caption that changes later
// needs its pointer kept, as lblConnect does; the parent owns them all.
QLabel* label(QWidget* parent, const char* name, const QString& text, const QRect& geometry,
              const QFont& font, Qt::Alignment align = Qt::AlignHCenter | Qt::AlignTop) {
    auto* l = twips::place<QLabel>(parent, name, geometry);
    l->setText(text);
    l->setFont(font);
    l->setAlignment(align);
    // Opaque, in the button-face colour, with the button-text colour.
    QPalette palette = l->palette();
    // QLabel writes in the WindowText role, so the button-text colour has to be copied into it.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::ButtonText));
    l->setPalette(palette);
    l->setAutoFillBackground(true);
    drawnOnTheForm(l);
    return l;
}

// A square panel button: no text, no picture; the label beside it names it.
QPushButton* panelButton(QWidget* parent, const char* name, const QRect& geometry,
                         const QString& accessibleName, bool white) {
    auto* b = twips::place<QPushButton>(parent, name, geometry);
    // With no text on the button, this name is what a screen reader can announce.
    b->setAccessibleName(accessibleName);
    if (white) {
        QPalette palette = b->palette();
        palette.setColor(QPalette::Button, Qt::white);
        b->setPalette(palette);
    }
    return b;
}

// Colours a line edit's text and background in all three palette groups. Without the Disabled
// group, the link warning, which is disabled, would be drawn in the style's greyed colours instead
// of black on red.
void setColours(QWidget* widget, const QColor& text, const QColor& background) {
    QPalette palette = widget->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Base, background);
    }
    widget->setPalette(palette);
}

} // namespace

// The order of calls matters: setTabOrder and wireIntents need the widgets and actions that the
// build methods store, and showPanel dereferences nearly all of them. The controller is held by
// reference, so it must outlive the window.
MainWindow::MainWindow(Controller& controller, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_controller(controller) {
    setObjectName(QStringLiteral("frmVEK"));
    setWindowTitle(QStringLiteral("Zelvo VEK Controller"));
    setWindowIcon(pictures::programIcon());
    buildMenus();
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    // The form's font, which controls without a font of their own take.
    client->setFont(fonts::formFont());
    setCentralWidget(client);
    buildPanel(client);
    buildLabels(client);
    buildButtons(client);
    buildBottom(client);
    setTabOrder();
    wireIntents();
    // The designed height covers the client area alone, 5400 twips or 360 pixels at 96 dpi, so the
    // menu bar's height is added to it.
    resize(px(ClientWidthTwips), px(ClientHeightTwips) + menuBar()->sizeHint().height());
    // panelChanged reports only later changes; the state the controller has already is fetched
    // here.
    showPanel();
    m_display->setFocus();
}

// The menu and the action that opens it get the same object name, so a search by name finds
// either, depending on the type asked for.
QMenu* MainWindow::addMenu(const char* name, const QString& caption) {
    QMenu* menu = menuBar()->addMenu(caption);
    menu->setObjectName(QString::fromLatin1(name));
    menu->menuAction()->setObjectName(QString::fromLatin1(name));
    return menu;
}

// Takes the caption from the designed menus and files the action under the item's number. The same
// number indexes m_actions in action() and panel.menus in showMenus, so the three must agree.
QAction* MainWindow::addItem(QMenu* menu, MenuItem item, const char* name,
                             const QKeySequence& key) {
    QAction* action = menu->addAction(Panel::designedMenus()[int(item)].caption);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(key);
    action->setShortcutContext(Qt::WindowShortcut);
    addAction(action); // keys work whatever control has the focus
    m_actions[int(item)] = action;
    return action;
}

void MainWindow::buildMenus() {
    menuBar()->setObjectName(QStringLiteral("menuBar"));
    QMenu* initialize = addMenu("mnuInitialize", QStringLiteral("&Initialize"));
    addItem(initialize, MenuItem::Connect, "mnuConnect", QKeySequence(Qt::CTRL | Qt::Key_C));
    addItem(initialize, MenuItem::Disconnect, "mnuDisconnect", QKeySequence(Qt::CTRL | Qt::Key_D));
    addItem(initialize, MenuItem::Exit, "mnuExit", QKeySequence(Qt::CTRL | Qt::Key_X));
    QMenu* filter = addMenu("mnuFilter", QStringLiteral("&Filter"));
    // An empty key sequence leaves this item without a shortcut.
    addItem(filter, MenuItem::WheelID, "mnuWheelID", QKeySequence());
    const char* filterNames[] = {"mnuFilter1", "mnuFilter2", "mnuFilter3", "mnuFilter4",
                                 "mnuFilter5"};
    // Filter n gets the key Fn and the name at n - 1: for n = 3 that is Qt::Key_F1 + 2, F3, and
    // filterNames[2], mnuFilter3.
    for (int n = 1; n <= 5; ++n)
        addItem(filter, filterMenuItem(n), filterNames[n - 1], QKeySequence(Qt::Key_F1 + n - 1));
    addItem(filter, MenuItem::Home, "mnuHome", QKeySequence(Qt::CTRL | Qt::Key_H));
    QMenu* config = addMenu("mnuConfig", QStringLiteral("Confi&g"));
    addItem(config, MenuItem::SelectCommPort, "mnuSelectCommPort",
            QKeySequence(Qt::CTRL | Qt::Key_P));
    addItem(config, MenuItem::ReadFilterData, "mnuReadFilterData",
            QKeySequence(Qt::CTRL | Qt::Key_R));
    addItem(config, MenuItem::SetupFilters, "mnuSetupFilters", QKeySequence(Qt::CTRL | Qt::Key_S));
    addItem(config, MenuItem::AboutBox, "mnuAboutBox", QKeySequence(Qt::CTRL | Qt::Key_A));
}

void MainWindow::buildPanel(QWidget* client) {
    auto* strip = twips::place<QFrame>(client, "frmMenuBar", twips::rect(0, 0, 3732, 132));
    strip->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_lamp = twips::place<LampShape>(client, "shpOnOff", twips::rect(240, 1080, 252, 252));
    drawnOnTheForm(m_lamp);
    m_replyText =
        twips::place<QLineEdit>(client, "txtVEKoutput", twips::rect(960, 1320, 1812, 372));
    // A placeholder: the constructor's showPanel replaces it with the controller's reply text,
    // while the box itself stays hidden.
    m_replyText->setText(QStringLiteral("Text1"));
    m_replyText->hide();
    m_onOff = twips::place<QFrame>(client, "frmOnOff", twips::rect(240, 1680, 252, 612));
    m_onOff->setFrameStyle(QFrame::Box | QFrame::Sunken);
    // Both buttons are children of the frame, so their places count from its corner: ON lies at
    // 240 + 15 = 255 twips from the client's left edge and 1680 + 120 = 1800 from its top. Hiding
    // or moving the frame takes them along.
    m_onButton = panelButton(m_onOff, "cmdOnButton", twips::rect(15, 120, 225, 192),
                             QStringLiteral("ON"), false);
    m_offButton = panelButton(m_onOff, "cmdOffButton", twips::rect(15, 360, 225, 192),
                              QStringLiteral("OFF"), false);
    // Starts at 1920 twips, while the "DRO" label reaches down to 1680 + 252 = 1932. The display
    // keeps its upper edge only because labels are lowered.
    m_display =
        twips::place<PanelDisplayEdit>(client, "UserDisplay", twips::rect(966, 1920, 1812, 432));
    m_display->setFont(fonts::designed(QStringLiteral("Trebuchet MS"), 12));
    m_display->setAccessibleName(QStringLiteral("DRO display"));
    setColours(m_display, QColor(255, 0, 0), QColor(128, 0, 0));
}

void MainWindow::buildLabels(QWidget* client) {
    const QFont arialBold = fonts::designed(QStringLiteral("Arial"), 7.8, true);
    const QFont narrow = fonts::designed(QStringLiteral("Arial Narrow"), 7.2);
    // Centred both ways: the display face standing in for the designed one is taller than
    // the label, and written from the top it would lose the foot of its capitals.
    label(client, "lblVEK", QStringLiteral("VEK"), twips::rect(1266, 360, 1212, 492),
          fonts::designed(QStringLiteral("HandelGotDBol"), 24, true), Qt::AlignCenter);
    label(client, "lblSolvane", QStringLiteral("Solvane  Filter  Wheel"),
          twips::rect(846, 840, 2052, 252), arialBold);
    label(client, "lblOn", QStringLiteral("ON"), twips::rect(240, 1440, 252, 252), narrow);
    label(client, "lblDRO", QStringLiteral("DRO"), twips::rect(1626, 1680, 492, 252), narrow);
    label(client, "lblOff", QStringLiteral("OFF"), twips::rect(120, 2400, 492, 252), narrow);
    // Kept in a member because showPanel rewrites this caption.
    m_lblConnect = label(client, "lblConnect", QStringLiteral("CONNECT"),
                         twips::rect(120, 3480, 1092, 252), arialBold);
    label(client, "lblHome", QStringLiteral(" HOME"), twips::rect(2640, 3480, 732, 252), arialBold);
    label(client, "lblBack", QStringLiteral("BACK"), twips::rect(1080, 4320, 492, 252), arialBold);
    label(client, "lblNext", QStringLiteral("NEXT"), twips::rect(2160, 4320, 492, 252), arialBold,
          Qt::AlignLeft | Qt::AlignTop);
}

// The order of creation follows the layout from top to bottom; setTabOrder later replaces the
// focus order that results from it. The white square buttons carry no text and rely on the labels
// made in buildLabels.
void MainWindow::buildButtons(QWidget* client) {
    m_renameFilters =
        twips::place<QPushButton>(client, "cmdRenameFilters", twips::rect(1200, 2760, 1332, 372));
    m_renameFilters->setText(QStringLiteral("Rename Filter"));
    m_connect = panelButton(client, "cmdConnect", twips::rect(480, 2880, 492, 492),
                            QStringLiteral("CONNECT"), true);
    m_home = panelButton(client, "cmdHome", twips::rect(2760, 2880, 492, 492),
                         QStringLiteral("HOME"), true);
    m_defineFilters =
        twips::place<QPushButton>(client, "cmdDefineFilters", twips::rect(1200, 3120, 1332, 372));
    m_defineFilters->setText(QStringLiteral("Send Filter Data"));
    m_back = panelButton(client, "cmdBack", twips::rect(1080, 3720, 492, 492),
                         QStringLiteral("BACK"), true);
    m_next = panelButton(client, "cmdNext", twips::rect(2160, 3720, 492, 492),
                         QStringLiteral("NEXT"), true);
}

void MainWindow::buildBottom(QWidget* client) {
    auto* image = twips::place<QLabel>(client, "Image1", twips::rect(840, 4680, 468, 360));
    image->setPixmap(pictures::builtIn(QStringLiteral(":/maker-mark.bmp"), "bmp"));
    // Stretches the bitmap to the label's 468 by 360 twips, whatever its own size in pixels.
    image->setScaledContents(true);
    drawnOnTheForm(image);
    image->setAccessibleName(QStringLiteral("ZELVO mark"));
    label(client, "lblZelvoInc", QStringLiteral("ZELVO, Inc."), twips::rect(1320, 4680, 1812, 372),
          fonts::designed(QStringLiteral("Times New Roman"), 16.2, true, true),
          Qt::AlignRight | Qt::AlignTop);
    label(client, "lblWWW", QStringLiteral("www.zelvo-inc.example"),
          twips::rect(846, 5040, 2052, 252),
          fonts::designed(QStringLiteral("Arial"), 7.8, true, true));
    // Lies over the mark and the maker's name when shown.
    m_checkLink =
        twips::place<QLineEdit>(client, "txtCheckLink", twips::rect(366, 4680, 3012, 456));
    m_checkLink->setText(QStringLiteral("CHECK RS-232 LINK"));
    m_checkLink->setFont(fonts::designed(QStringLiteral("Arial Black"), 12, true));
    m_checkLink->setAlignment(Qt::AlignCenter);
    m_checkLink->setAccessibleName(QStringLiteral("Link warning"));
    m_checkLink->setReadOnly(true);
    // Disabled as well as read-only, so the warning takes neither focus nor mouse input and its
    // text cannot be selected.
    m_checkLink->setEnabled(false);
    setColours(m_checkLink, Qt::black, QColor(255, 0, 0));
    // It spans 4680 to 5136 twips, across the mark, the name beside it and the top of the line at
    // 5040, so it has to stay above them. It remains hidden until showPanel finds warningVisible
    // set.
    m_checkLink->raise();
    m_checkLink->hide();
}

// Has the name of QWidget's static function and hides it inside this class, which is why the call
// below is qualified.
void MainWindow::setTabOrder() {
    const QList<QWidget*> order = {m_display,       m_home,      m_connect,  m_back,         m_next,
                                   m_defineFilters, m_offButton, m_onButton, m_renameFilters};
    // Links each widget to its successor: nine widgets make eight pairs, and the condition i + 1 <
    // size() stops before a ninth would read past the end. The pairs must be set in this order for
    // the chain to hold.
    for (int i = 0; i + 1 < order.size(); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
}

// Connects both directions: user actions to the controller, and the controller's signals back to
// this window. It is to run once, as a second run would double every connection and each click
// would then act twice.
void MainWindow::wireIntents() {
    Controller& c = m_controller;
    connect(m_connect, &QPushButton::clicked, &c, &Controller::cmdConnectClick);
    connect(m_onButton, &QPushButton::clicked, &c, &Controller::cmdOnButtonClick);
    connect(m_offButton, &QPushButton::clicked, &c, &Controller::cmdOffButtonClick);
    connect(m_home, &QPushButton::clicked, &c, &Controller::cmdHomeClick);
    connect(m_back, &QPushButton::clicked, &c, &Controller::cmdBackClick);
    connect(m_next, &QPushButton::clicked, &c, &Controller::cmdNextClick);
    connect(m_renameFilters, &QPushButton::clicked, &c, &Controller::cmdRenameFiltersClick);
    connect(m_defineFilters, &QPushButton::clicked, &c, &Controller::cmdDefineFiltersClick);
    wireMenus();
    connect(&c, &Controller::panelChanged, this, &MainWindow::showPanel);
    connect(&c, &Controller::aboutBoxRequested, this, &MainWindow::openAboutBox);
}

void MainWindow::wireMenus() {
    Controller& c = m_controller;
    // Suits handlers without arguments; the checked flag that triggered carries is dropped. The
    // item's action must exist already, so buildMenus comes first.
    const auto on = [&](MenuItem item, void (Controller::*handler)()) {
        connect(action(item), &QAction::triggered, &c, handler);
    };
    on(MenuItem::Connect, &Controller::mnuConnectClick);
    on(MenuItem::Disconnect, &Controller::mnuDisconnectClick);
    on(MenuItem::Exit, &Controller::mnuExitClick);
    on(MenuItem::WheelID, &Controller::mnuWheelIdClick);
    on(MenuItem::Home, &Controller::mnuHomeClick);
    on(MenuItem::SelectCommPort, &Controller::mnuSelectCommPortClick);
    on(MenuItem::ReadFilterData, &Controller::mnuReadFilterDataClick);
    on(MenuItem::SetupFilters, &Controller::mnuSetupFiltersClick);
    on(MenuItem::AboutBox, &Controller::mnuAboutBoxClick);
    // The five filter items share one handler that needs the filter's number. n is captured by
    // value, since the loop goes on changing it; with the controller as context object, the
    // connection ends when the controller is destroyed.
    for (int n = 1; n <= 5; ++n)
        connect(action(filterMenuItem(n)), &QAction::triggered, &c,
                [&c, n] { c.mnuFilterClick(n); });
}

// Copies the whole published state each time, without asking what changed, so it may be called at
// any moment once the widgets exist. Whatever is set on these widgets elsewhere lasts only until
// the next call.
void MainWindow::showPanel() {
    const Panel& p = m_controller.panel();
    // QLineEdit::setText clears the selection and moves the cursor even when the text is the same;
    // the comparison lets a selection in the display survive the flash ticks.
    if (m_display->text() != p.displayText)
        m_display->setText(p.displayText);
    m_replyText->setText(p.replyText);
    m_checkLink->setVisible(p.warningVisible);
    m_lblConnect->setText(p.connectCaption);
    // The button follows its label, so a screen reader announces the same caption as the one shown
    // below it.
    m_connect->setAccessibleName(p.connectCaption);
    // fromRgb ignores the alpha bits, so an lampRgb of 0 becomes opaque black, which the lamp
    // describes as "off".
    m_lamp->setFillColor(QColor::fromRgb(QRgb(p.lampRgb)));
    m_onButton->setVisible(p.onButtonVisible);
    m_offButton->setVisible(p.offButtonVisible);
    m_renameFilters->setVisible(p.renameFiltersVisible);
    m_defineFilters->setVisible(p.defineFiltersVisible);
    showMenus(p);
    // The panel changes with every flash tick; the pointer only when a wait begins or ends.
    // The shape tells: a top-level window keeps Qt::WA_SetCursor after unsetCursor().
    if (p.busyPointer != (cursor().shape() == Qt::WaitCursor)) {
        // Pointer and state differ here, so a true busyPointer means that a wait has just begun,
        // and a false one that it has just ended.
        if (p.busyPointer)
            setCursor(Qt::WaitCursor);
        else
            unsetCursor();
    }
}

// A disabled action takes no shortcut key either, so its key does nothing.
void MainWindow::showMenus(const Panel& panel) {
    // Every slot must have been filled by addItem. The array starts with null pointers, so a new
    // MenuItem counted in MenuItemCount but not added in buildMenus would be dereferenced as null
    // here.
    for (int i = 0; i < MenuItemCount; ++i) {
        m_actions[i]->setText(panel.menus[i].caption);
        m_actions[i]->setEnabled(panel.menus[i].enabled);
    }
}

// One About box at a time, opened without waiting; a second request shows the same box.
void MainWindow::openAboutBox() {
    // WA_DeleteOnClose destroys the box when it is closed, and the QPointer then turns null by
    // itself, so the next request builds a new one.
    if (!m_about) {
        m_about = new AboutBox(this);
        m_about->setAttribute(Qt::WA_DeleteOnClose);
    }
    // For a box already open, show() changes nothing, and the next two calls bring it to the
    // front.
    m_about->show();
    m_about->raise();
    m_about->activateWindow();
}

// Null before the first request and again once a closed box has been deleted, so callers have to
// check it.
AboutBox* MainWindow::aboutBox() const {
    return m_about;
}

// Closing the window by its frame is no Exit: nothing is said to the wheel, but the
// timers and the port go with the window, even while an About box stays open.
void MainWindow::closeEvent(QCloseEvent* event) {
    // Unloads first, while the window and its widgets still exist, then lets the base class handle
    // the event.
    m_controller.unload();
    QMainWindow::closeEvent(event);
}

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_MainWindow.cpp"
