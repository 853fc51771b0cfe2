/*
 * Words the port map for people, in two forms. For the listing, each device found is traced back
 * to the port numbers that lead to it, and each mapped number is followed forward to its device
 * and to whether that can be used; a hint on mapping closes the text. The description gives the
 * mappings alone, as running sentences. The map is only read, and device details and mapped paths
 * pass through printable before they are shown.
 */
#include "PortListing.h"

#include "link/PortDevices.h"
#include "link/PortMap.h"
#include "text/Printable.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace {

// Follows links, so a stable name and the /dev/ttyUSB0 it points to compare equal.
// canonicalFilePath is empty for a path that does not exist; such a path stands for itself.
QString canonical(const QString& path) {
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

QString indented(const QString& text, const QString& indent) {
    QString lines = text;
    lines.replace(u'\r', QStringLiteral("\n") + indent);
    return lines;
}

// Four hex digits with leading zeros: 1027 gives "0403".
QString hexId(quint16 id) {
    return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0'));
}

// The numbers that may lead to the device: those mapped explicitly, and the one whose
// default device it is.
QList<int> candidatePorts(const PortMap& map, const QString& device) {
    QList<int> ports = map.configuredPorts();
    static const QRegularExpression systemPort(QStringLiteral("^/dev/ttyS([0-9]+)$"));
    const auto match = systemPort.match(device);
    // System devices count from 0 and port numbers from 1, so /dev/ttyS2 adds port 3. That number
    // may be mapped elsewhere, so the caller still has to look up its entry.
    if (match.hasMatch())
        ports.append(match.captured(1).toInt() + 1);
    return ports;
}

// Names the port numbers that lead to the device now, each with its source. Comparing the entry's
// path rules out a candidate that points elsewhere: /dev/ttyS0 suggests port 1, but not once port
// 1 is mapped to /dev/ttyUSB0.
QString mappedPorts(const PortMap& map, const QString& device) {
    const QString target = canonical(device);
    QStringList names;
    for (int port : candidatePorts(map, device)) {
        const auto entry = map.entry(port);
        if (entry && canonical(entry->path) == target && !names.contains(QString::number(port)))
            names.append(
                QStringLiteral("%1 (%2)").arg(port).arg(PortMap::sourceName(entry->source)));
    }
    return names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "));
}

// A device can vanish between being found and being checked, hence the answer for Missing. Denied
// leaves the switch, so that the owning group can be named when it is known.
QString accessText(const QString& device) {
    switch (portdevices::access(device)) {
    case portdevices::Access::Granted:
        return QStringLiteral("yes");
    case portdevices::Access::Missing:
        return QStringLiteral("no, it is gone");
    case portdevices::Access::Denied:
        break;
    }
    const QString group = portdevices::ownerGroup(device);
    return group.isEmpty()
               ? QStringLiteral("no, permission denied")
               : QStringLiteral("no, permission denied (group \"%1\")").arg(printable(group));
}

QString deviceSection(const PortMap& map) {
    const QList<portdevices::Device> devices = portdevices::found();
    if (devices.isEmpty())
        return QStringLiteral("No serial devices were found on this machine.\n");
    QString text = QStringLiteral("Serial devices found on this machine:\n");
    for (const portdevices::Device& device : devices) {
        text += printable(device.path) + u'\n';
        // What the system reports of a device comes from the device itself.
        const auto field = [&text](const char* name, const QString& value) {
            // A detail without a value gets no line. The width of -14 pads names on the right to
            // the length of the longest, "serial number:", so the values line up in one column.
            if (!value.isEmpty())
                text += QStringLiteral("  %1 %2\n")
                            .arg(QString::fromLatin1(name), -14)
                            .arg(printable(value));
        };
        field("stable name:", device.byId);
        field("description:", device.description);
        field("manufacturer:", device.manufacturer);
        field("serial number:", device.serialNumber);
        if (device.vendorId && device.productId)
            field("USB ids:", hexId(*device.vendorId) + u':' + hexId(*device.productId));
        field("you may open:", accessText(device.path));
        field("port number:", mappedPorts(map, device.path));
    }
    return text;
}

QString mapSection(const PortMap& map) {
    QString text = QStringLiteral("Port map (settings file %1):\n")
                       .arg(printable(PortMap::settingsFilePath()));
    const QList<int> ports = map.configuredPorts();
    if (ports.isEmpty())
        text += QStringLiteral("  no port is mapped explicitly.\n");
    for (int port : ports) {
        // Relies on entry() having a value for every number configuredPorts() gives; an empty
        // optional must not be dereferenced.
        const PortMap::Entry entry = *map.entry(port);
        const QString problem = portdevices::problem(port, entry.path);
        // The path, source and state go in with a single arg call, so a "%4" inside a path is
        // shown as it is and not taken for a placeholder.
        text += QStringLiteral("  port %1: %2 (%3)\n    %4\n")
                    .arg(port)
                    .arg(printable(entry.path), PortMap::sourceName(entry.source),
                         problem.isEmpty() ? QStringLiteral("can be opened")
                                           : indented(problem, QStringLiteral("    ")));
    }
#ifdef Q_OS_WIN
    text += QStringLiteral("Any other port n is COM<n>.\n");
#else
    text += QStringLiteral("Any other port n is /dev/ttyS<n-1>.\n");
#endif
    return text;
}

} // namespace

QString portListing(const PortMap& map) {
    return deviceSection(map) + u'\n' + mapSection(map) + u'\n' +
           indented(portdevices::howToMap(1, map.settingsPath()), QString()) + u'\n';
}

namespace {

// Completes the sentence "mapped by ..." in portMapDescription. The switch has no default label,
// which lets a compiler warn when a new Source has no wording here.
QString mappedBy(const PortMap::Entry& entry, int port) {
    switch (entry.source) {
    case PortMap::Source::CommandLine:
        return QStringLiteral("--port on the command line");
    case PortMap::Source::Environment:
        return QStringLiteral("the environment variable ") + PortMap::environmentVariable(port);
    case PortMap::Source::SettingsFile:
        return QStringLiteral("[ports] in the settings file");
    case PortMap::Source::Chosen:
        return QStringLiteral("an INDI client's choice for this run");
    case PortMap::Source::Saved:
        return QStringLiteral("the configuration an INDI client saved");
    case PortMap::Source::Default:
        break;
    }
    return QStringLiteral("the system's own device for the number");
}

} // namespace

QString portMapDescription(const PortMap& map) {
    QStringList sentences;
    for (const int port : map.configuredPorts())
        if (const std::optional<PortMap::Entry> entry = map.entry(port))
            sentences.append(
                QStringLiteral("Port %1 is %2, mapped by %3.")
                    .arg(QString::number(port), printable(entry->path), mappedBy(*entry, port)));
    // Added whatever the map holds, so the description is never empty.
    sentences.append(QStringLiteral("Any other port n is the system's own device for the number "
                                    "(%1 for port 1).")
                         .arg(PortMap::systemDevice(1)));
    return sentences.join(u' ');
}
