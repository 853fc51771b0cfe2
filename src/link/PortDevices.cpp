/*
 * Lists the machine's serial devices, tells which of them a user may be offered, and words the
 * explanation for a port that cannot be used. Devices are compared by their resolved paths, so a
 * link and the kernel's name count as one. choices() merges what found() reports with what the
 * port map configures, and choice() picks from that list. problem() turns the verdict of access()
 * into a text, which unusablePortText() can take as its reason. Nothing is cached: each call asks
 * the system again, so two calls may differ when a device is plugged in between.
 */
#include "PortDevices.h"

#include "PortMap.h"
#include "text/Printable.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <algorithm>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/sysmacros.h>
#endif

namespace portdevices {

namespace {

constexpr QChar CR = u'\r';

// canonicalFilePath() is empty for a path that does not exist; the path itself is kept then, so
// that comparisons never match two missing devices merely because both came out empty.
QString canonical(const QString& path) {
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

// The effective user is the one that access() tests, so the advice names the same account. The
// last resort is the literal $USER, which a shell fills in when the command is pasted.
QString userName() {
#ifdef Q_OS_UNIX
    if (const passwd* user = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(user->pw_name);
#endif
    const QString name = qEnvironmentVariable("USER");
    return name.isEmpty() ? QStringLiteral("$USER") : name;
}

QString describe(const Device& device) {
    QStringList details;
    // Texts are compared in their printable form, the form stored, so a description equal to the
    // manufacturer is shown once. With description "Adapter", manufacturer "Maker" and serial
    // number 12 the line reads "  /dev/ttyUSB0 (Adapter, Maker, serial number 12)".
    for (const QString& detail : {device.description, device.manufacturer})
        if (!detail.isEmpty() && !details.contains(printable(detail)))
            details.append(printable(detail));
    if (!device.serialNumber.isEmpty())
        details.append(QStringLiteral("serial number ") + printable(device.serialNumber));
    QString line = QStringLiteral("  ") + printable(device.path);
    if (!details.isEmpty())
        line += QStringLiteral(" (") + details.join(QStringLiteral(", ")) + u')';
    if (!device.byId.isEmpty())
        line += CR + QStringLiteral("    also ") + printable(device.byId);
    return line;
}

} // namespace

QList<Device> found() {
    QList<Device> devices;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        // The values follow the order of Device's fields, so reordering the struct means
        // reordering these. The two ids start unset and are filled in below only when reported,
        // which keeps a missing id distinct from 0.
        Device device{info.systemLocation(), byIdLink(info.systemLocation()),
                      info.description(),    info.manufacturer(),
                      info.serialNumber(),   std::nullopt,
                      std::nullopt};
        if (info.hasVendorIdentifier())
            device.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            device.productId = info.productIdentifier();
        devices.append(device);
    }
    // Plain string order: /dev/ttyUSB10 comes before /dev/ttyUSB2.
    std::sort(devices.begin(), devices.end(),
              [](const Device& a, const Device& b) { return a.path < b.path; });
    return devices;
}

QString byIdLink(const QString& device) {
    const QString target = canonical(device);
    const QDir links(QStringLiteral("/dev/serial/by-id"));
    // QDir::System is needed because links to device nodes do not count as plain files. Sorting by
    // name makes the result repeatable where several links lead to one device. A missing directory
    // yields an empty list, hence an empty result.
    for (const QFileInfo& link : links.entryInfoList(QDir::System | QDir::Files, QDir::Name))
        if (link.isSymLink() && link.canonicalFilePath() == target)
            return link.absoluteFilePath();
    return {};
}

#ifdef Q_OS_LINUX
namespace {

// The kernel's tty class in sysfs holds every terminal device but the pseudo-terminals'
// far ends, which have the Unix98 majors 136 to 143 (the kernel's list of devices).
bool ttyClass(const struct stat& info) {
    const unsigned int major = ::major(info.st_rdev);
    if (major >= 136 && major <= 143)
        return true;
    // For /dev/ttyS0, device 4:64, this reads the link /sys/dev/char/4:64/subsystem, which ends in
    // /class/tty. Where there is no such link the target is empty and the answer is false.
    const QString subsystem =
        QFileInfo(
            QStringLiteral("/sys/dev/char/%1:%2/subsystem").arg(major).arg(::minor(info.st_rdev)))
            .symLinkTarget();
    return subsystem.endsWith(QLatin1String("/class/tty"));
}

} // namespace
#endif

bool isTerminal(const QString& path) {
#ifdef Q_OS_UNIX
    struct stat info {};
    // stat() follows links, so a by-id link is judged by the device behind it.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
#ifdef Q_OS_LINUX
    return ttyClass(info);
#else
    return true;
#endif
#else
    return PortMap::isPresent(path);
#endif
}

QStringList choices(const PortMap& map) {
    QStringList stable;
    QStringList others;
    QStringList devices; // each one's resolved path, so that each is named once
    for (const Device& device : found()) {
        const QString resolved = canonical(device.path);
        // The system may report one device under two names; the first one met keeps its place.
        if (devices.contains(resolved))
            continue;
        devices.append(resolved);
        (device.byId.isEmpty() ? others : stable)
            .append(device.byId.isEmpty() ? device.path : device.byId);
    }
    stable.sort();
    // A configured path that is another link to a device already listed is dropped here, so the
    // system's entry wins over the map's. These additions come after the reported devices in port
    // order, since only the stable names are sorted.
    for (const int port : map.configuredPorts()) {
        const std::optional<QString> path = map.devicePath(port);
        if (!path || !PortMap::isPresent(*path) || !isTerminal(*path) ||
            devices.contains(canonical(*path)))
            continue;
        devices.append(canonical(*path));
        others.append(*path);
    }
    return stable + others;
}

std::optional<QString> choice(const PortMap& map, const QString& path) {
    if (path.isEmpty() || !PortMap::isPresent(path))
        return std::nullopt;
    const QString resolved = canonical(path);
    // The listed name is returned, not the one passed in: /dev/ttyUSB0 gives back its by-id link
    // when it has one.
    for (const QString& listed : choices(map))
        if (canonical(listed) == resolved)
            return listed;
    return std::nullopt;
}

Access access(const QString& device) {
    // Presence is tested first because faccessat() also fails for a missing path, which would then
    // be reported as denied.
    if (!PortMap::isPresent(device))
        return Access::Missing;
#ifdef Q_OS_UNIX
    // As the device's owner, group and mode allow, for the effective user and groups.
    if (::faccessat(AT_FDCWD, QFile::encodeName(device).constData(), R_OK | W_OK, AT_EACCESS) != 0)
        return Access::Denied;
#endif
    return Access::Granted;
}

QString ownerGroup(const QString& device) {
#ifdef Q_OS_UNIX
    struct stat info {};
    if (::stat(QFile::encodeName(device).constData(), &info) != 0)
        return {};
    // A group id without a name in the group database is given as its number.
    if (const group* owner = ::getgrgid(info.st_gid))
        return QString::fromLocal8Bit(owner->gr_name);
    return QString::number(info.st_gid);
#else
    Q_UNUSED(device);
    return {};
#endif
}

QString problem(int port, const QString& device) {
    switch (access(device)) {
    case Access::Missing:
        return missingText(port, device);
    case Access::Denied:
        return permissionText(port, device);
    case Access::Granted:
        break;
    }
    return {};
}

QString missingText(int port, const QString& device) {
    return QStringLiteral("Port %1 is %2, which does not exist.").arg(port).arg(printable(device));
}

// A group's members may use the device only where its mode gives the group read and write
// access; otherwise joining the group would not help, and the user is told so.
QString permissionText(int port, const QString& device) {
    QString text = QStringLiteral("Port %1 is %2, which you may not open: permission denied.")
                       .arg(port)
                       .arg(printable(device));
    const QString group = ownerGroup(device);
#ifdef Q_OS_UNIX
    struct stat info {};
    // The mode is read only once stat() has succeeded. Both bits are required: 0660 passes, 0640
    // does not.
    const bool groupMayUse = ::stat(QFile::encodeName(device).constData(), &info) == 0 &&
                             (info.st_mode & S_IRGRP) && (info.st_mode & S_IWGRP);
#else
    const bool groupMayUse = false;
#endif
    if (group.isEmpty())
        return text;
    if (!groupMayUse)
        return text + CR +
               QStringLiteral("It belongs to the group \"%1\", but its permissions give that "
                              "group no access either; a udev rule must give it to a group "
                              "such as \"dialout\".")
                   .arg(group);
    // Group membership is taken on at login, hence the last line of the advice. Both names go into
    // a single arg() call, so a percent sign in the first is not taken for a placeholder.
    return text + CR +
           QStringLiteral("It belongs to the group \"%1\". Join that group with:").arg(group) + CR +
           QStringLiteral("  sudo adduser %1 %2").arg(userName(), group) + CR +
           QStringLiteral("then log out and log in again.");
}

QString foundText() {
    const QList<Device> devices = found();
    if (devices.isEmpty())
        return QStringLiteral("No serial devices were found on this machine.");
    QStringList lines{QStringLiteral("Serial devices found on this machine:")};
    for (const Device& device : devices)
        lines.append(describe(device));
    return lines.join(CR);
}

QString howToMap(int port, const QString& settingsPath) {
    // A port below 1 cannot be mapped, so the example then shows port 1.
    const int n = std::max(port, 1);
    // The first arg() fills every %1, the next one %2 and %3. Port 3 gives "--port 3=PATH",
    // "VEK_COM3=PATH" and "3=PATH".
    return QStringLiteral("To make port %1 a device, start the program with --port %1=PATH, "
                          "or set %2=PATH, or add the line %1=PATH under [ports] in %3.")
        .arg(n)
        .arg(PortMap::environmentVariable(n), printable(settingsPath));
}

QString unusablePortText(int port, const QString& reason, const QString& settingsPath) {
    return reason + CR + CR + foundText() + CR + CR + howToMap(port, settingsPath);
}

} // namespace portdevices
