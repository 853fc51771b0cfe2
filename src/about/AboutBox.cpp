#include "AboutBox.h"

#include "widgets/AppInfo.h"
#include "widgets/Fonts.h"
#include "widgets/QtToolkit.h"

#include "widgets/Twips.h"

#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

namespace {

constexpr QChar CR = u'\r';

QLabel* textLabel(QWidget* parent, const char* name, const QRect& geometry, bool black) {
    auto* label = twips::place<QLabel>(parent, name, geometry);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    if (black) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(palette);
    }
    return label;
}

// A horizontal line from x1 to x2 at y, drawn downwards from y for its width.
QFrame* line(QWidget* parent, const char* name, int x1, int x2, int y, int width,
             const QColor& colour) {
    const int left = AboutBox::px(x1);
    auto* frame = twips::place<QFrame>(
        parent, name, QRect(left, AboutBox::px(y), AboutBox::px(x2) - left, width));
    frame->setFrameShape(QFrame::NoFrame);
    frame->setAutoFillBackground(true);
    QPalette palette = frame->palette();
    palette.setColor(QPalette::Window, colour);
    frame->setPalette(palette);
    return frame;
}

QString descriptionText() {
    return QStringLiteral("This software is designed for use with the Zelvo VEK Solvane "
                          "Filter Wheel.") +
           CR + CR +
           QStringLiteral("Copyright (C) %1 Zelvo, Inc.")
               .arg(QLatin1String(version::CopyrightYears)) +
           CR + QStringLiteral("All rights reserved.");
}

QString disclaimerText() {
    return QStringLiteral("For questions or comments, please contact:") + CR +
           QStringLiteral("  Zelvo, Inc., 100 Example Road, Anytown") + CR +
           QStringLiteral("  Tel. 555-0142, Fax 555-0143") + CR +
           QStringLiteral("  support@zelvo.example.com") + CR;
}

} // namespace

AboutBox::AboutBox(QWidget* parent)
    : QDialog(parent), m_ownRegistry(systemRegistry()), m_ownToolkit(std::make_unique<QtToolkit>()),
      m_sysInfo(*m_ownRegistry, &QtToolkit::startProgram, &QtToolkit::fileExists, *m_ownToolkit) {
    m_ownToolkit->setParentWindow(this);
    build();
    loadTexts();
}

AboutBox::AboutBox(QWidget* parent, Registry& registry, SysInfoStarter::StartProgram start,
                   SysInfoStarter::FileExists fileExists, Toolkit& toolkit)
    : QDialog(parent), m_sysInfo(registry, std::move(start), std::move(fileExists), toolkit) {
    build();
    loadTexts();
}

AboutBox::~AboutBox() = default;

// A fixed dialog with Close but without minimize and maximize buttons. As a dialog without
// a system menu it has neither a taskbar button nor an icon of its own. The client area
// opens at 2340, 1932 twips on the screen.
void AboutBox::setUpWindow() {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setGeometry(twips::rect(2340, 1932, 5736, 3564));
    setFixedSize(size());
    setSizeGripEnabled(false);
    // The box is laid out for the small form font of the panel; a larger desktop default
    // would push the last contact line out of its label.
    setFont(fonts::formFont());
}

void AboutBox::build() {
    setUpWindow();
    QWidget* icon = addIcon();
    m_title = textLabel(this, "lblTitle", twips::rect(1050, 240, 3885, 480), true);
    m_version = textLabel(this, "lblVersion", twips::rect(1050, 780, 3885, 225), false);
    m_description = textLabel(this, "lblDescription", twips::rect(1050, 1125, 3885, 1170), true);
    // One etched separator: the white line lies just below the grey one.
    line(this, "Line1_1", 90, 5660, 2451, 1, QColor(128, 128, 128));
    line(this, "Line1_0", 105, 5660, 2466, 2, Qt::white);
    m_disclaimer = textLabel(this, "lblDisclaimer", twips::rect(240, 2628, 3876, 828), true);
    addButtons(icon);
}

// The program's icon at its designed corner; the box sizes itself to the picture, so the
// 32 x 32 icon is shown unscaled. It takes the focus between the two buttons.
QWidget* AboutBox::addIcon() {
    const QPixmap picture(QStringLiteral(":/vek.ico"));
    const QPoint corner = twips::rect(240, 240, 0, 0).topLeft();
    auto* icon = twips::place<QLabel>(this, "picIcon", QRect(corner, picture.size()));
    icon->setPixmap(picture);
    icon->setFocusPolicy(Qt::StrongFocus);
    icon->setAccessibleName(QStringLiteral("Program icon"));
    return icon;
}

// OK is the default and the cancel button: Enter and Esc end the box as a click does,
// Enter only while System Info does not have the focus. System Info never closes it.
// The focus starts on OK; Tab goes on to the icon, then to System Info.
void AboutBox::addButtons(QWidget* icon) {
    auto* ok = twips::place<QPushButton>(this, "cmdOK", twips::rect(4245, 2625, 1260, 345));
    ok->setText(QStringLiteral("OK"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QWidget::close);

    auto* sysInfo =
        twips::place<QPushButton>(this, "cmdSysInfo", twips::rect(4260, 3075, 1245, 345));
    sysInfo->setText(QStringLiteral("&System Info..."));
    connect(sysInfo, &QPushButton::clicked, this, [this] { m_sysInfo.startSysInfo(); });

    setTabOrder(ok, icon);
    setTabOrder(icon, sysInfo);
    ok->setFocus();
}

// Built afresh each time a box is created. A carriage return starts a new line.
void AboutBox::loadTexts() {
    setWindowTitle(QStringLiteral("About ") + appinfo::title());
    m_version->setText(appinfo::versionText());
    m_title->setText(appinfo::title());
    m_description->setText(QtToolkit::lines(descriptionText()));
    m_disclaimer->setText(QtToolkit::lines(disclaimerText()));
}

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_AboutBox.cpp"
