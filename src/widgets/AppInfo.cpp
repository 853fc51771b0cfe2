#include "AppInfo.h"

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

} // namespace appinfo
