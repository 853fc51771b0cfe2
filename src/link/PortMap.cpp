/*
 * Turns a port number into a device path by asking several sources in a fixed order and taking the
 * first that names one. entry() holds that order; devicePath() drops the source from its answer,
 * and portDevice() also requires the path to exist. The environment is read anew at each call,
 * while the other settings come from the object's own maps. configuredPorts() gathers the numbers
 * that those sources mention, and environmentProblems() reports variables that cannot serve as a
 * mapping.
 */
#include "PortMap.h"

#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QStandardPaths>
#include <QtGlobal>
#include <algorithm>

std::optional<PortMap::Entry> PortMap::entry(int port) const {
    if (port < 1)
        return std::nullopt;
    if (m_chosen.contains(port))
        return Entry{m_chosen.value(port), Source::Chosen};
    if (m_commandLine.contains(port))
        return Entry{m_commandLine.value(port), Source::CommandLine};
    // A variable set to nothing counts as unset, so the lookup goes on to the settings file.
    const QString configured = qEnvironmentVariable(qPrintable(environmentVariable(port)));
    if (!configured.isEmpty())
        return Entry{configured, Source::Environment};
    if (m_settingsFile.contains(port))
        return Entry{m_settingsFile.value(port), Source::SettingsFile};
    if (m_saved.contains(port))
        return Entry{m_saved.value(port), Source::Saved};
    // Every port from 1 up gets at least this entry, so an empty result means a number below 1.
    // The device need not exist.
    return Entry{systemDevice(port), Source::Default};
}

std::optional<QString> PortMap::devicePath(int port) const {
    const std::optional<Entry> found = entry(port);
    if (!found)
        return std::nullopt;
    return found->path;
}

std::optional<QString> PortMap::portDevice(int port) const {
    const std::optional<QString> device = devicePath(port);
    if (!device || !isPresent(*device))
        return std::nullopt;
    return device;
}

void PortMap::choose(int port, const QString& path) {
    // An empty path withdraws the choice, and the next source in order shows through again.
    if (path.isEmpty())
        m_chosen.remove(port);
    else
        m_chosen.insert(port, path);
}

void PortMap::setSaved(int port, const QString& path) {
    // A saved path ranks just above the default, so setting one changes nothing while another
    // source names the port.
    if (path.isEmpty())
        m_saved.remove(port);
    else
        m_saved.insert(port, path);
}

QList<int> PortMap::configuredPorts() const {
    QList<int> ports =
        m_commandLine.keys() + m_settingsFile.keys() + m_chosen.keys() + m_saved.keys();
    // Leading zeros are refused because entry() looks up the name that environmentVariable()
    // builds: VEK_COM1 is found, VEK_COM01 never would be.
    static const QRegularExpression variable(QStringLiteral("^VEK_COM([1-9][0-9]*)$"));
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys()) {
        const auto match = variable.match(name);
        bool ok = false;
        // The conversion fails for a name that did not match, whose capture is empty, and for a
        // number too large for an int.
        const int port = match.captured(1).toInt(&ok);
        if (match.hasMatch() && ok && !environment.value(name).isEmpty())
            ports.append(port);
    }
    // std::unique() removes only neighbouring duplicates, so the sort must come first: 3, 1, 3
    // becomes 1, 3, 3 and then 1, 3.
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

QString PortMap::settingsFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/vek-controller/vek-controller.ini");
}

QStringList PortMap::environmentProblems() {
    // The wide pattern picks out names that look meant as ports, the narrow one those that are.
    // VEK_COM, VEK_COM0, VEK_COM01 and VEK_COM-1 are reported, while VEK_COMMENT is ignored as
    // something else.
    static const QRegularExpression numbered(QStringLiteral("^VEK_COM[+-]?[0-9]*$"));
    // At most five digits, so the toInt() below cannot overflow before the comparison with
    // MaxPort.
    static const QRegularExpression port(QStringLiteral("^VEK_COM([1-9][0-9]{0,4})$"));
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QStringList problems;
    for (const QString& name : environment.keys()) {
        if (!numbered.match(name).hasMatch())
            continue;
        const auto match = port.match(name);
        if (!match.hasMatch() || match.captured(1).toInt() > MaxPort)
            problems.append(QStringLiteral("the environment variable %1 names no port: the "
                                           "number after VEK_COM must be from 1 to %2, as in "
                                           "VEK_COM1=/dev/ttyUSB0.")
                                .arg(name)
                                .arg(MaxPort));
        else if (environment.value(name).isEmpty())
            problems.append(QStringLiteral("the environment variable %1 is empty: it must name "
                                           "a device, as in %1=/dev/ttyUSB0, or be unset.")
                                .arg(name));
    }
    return problems;
}

QString PortMap::sourceName(Source source) {
    switch (source) {
    case Source::CommandLine:
        return QStringLiteral("command line");
    case Source::Environment:
        return QStringLiteral("environment");
    case Source::SettingsFile:
        return QStringLiteral("settings file");
    case Source::Chosen:
        return QStringLiteral("chosen by a client");
    case Source::Saved:
        return QStringLiteral("saved configuration");
    case Source::Default:
        break;
    }
    return QStringLiteral("default");
}

QString PortMap::environmentVariable(int port) {
    return QStringLiteral("VEK_COM") + QString::number(port);
}

QString PortMap::systemDevice(int port) {
#ifdef Q_OS_WIN
    return QStringLiteral("COM") + QString::number(port);
#else
    // Ports count from 1 but the kernel's names from 0: port 1 is /dev/ttyS0.
    return QStringLiteral("/dev/ttyS") + QString::number(port - 1);
#endif
}

bool PortMap::isPresent(const QString& device) {
#ifdef Q_OS_WIN
    // COM names are no files; the system's port list knows them.
    return !QSerialPortInfo(device).isNull();
#else
    // exists() follows links, so a link whose device was unplugged counts as absent.
    return QFileInfo::exists(device);
#endif
}
