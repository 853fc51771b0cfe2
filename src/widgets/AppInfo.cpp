/*
 * Words the program's title and version in one place and gives them, with style and icon, to the
 * running QApplication.
 */
#include "AppInfo.h"
#include "PanelStyle.h"
#include "Pictures.h"

#include <QApplication>

namespace appinfo {

QString title() {
    return QStringLiteral("VEK Controller");
}

QString versionNumber() {
    return QStringLiteral("%1.%2.%3").arg(VersionMajor).arg(VersionMinor).arg(VersionRevision);
}

QString versionText() {
    return QStringLiteral("Version ") + versionNumber();
}

void applyToApplication() {
    // The application takes ownership of the style and deletes it.
    QApplication::setStyle(new PanelStyle);
    QApplication::setApplicationName(title());
    QApplication::setApplicationVersion(versionNumber());
    QApplication::setWindowIcon(pictures::programIcon());
}

} // namespace appinfo
