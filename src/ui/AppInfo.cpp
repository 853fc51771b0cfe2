/*
 * Supplies the title and joins the three version numbers into one dotted text.
 */
#include "AppInfo.h"

namespace appinfo {

QString title() {
    return QStringLiteral("VEK Controller");
}

QString versionText() {
    return QStringLiteral("Version %1.%2.%3")
        .arg(VersionMajor)
        .arg(VersionMinor)
        .arg(VersionRevision);
}

} // namespace appinfo
