#include "PortMap.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <QtGlobal>

namespace portmap {

namespace {

QString overrideVariable(int port) {
    return QStringLiteral("VEK_COM") + QString::number(port);
}

QString systemDevice(int port) {
#ifdef Q_OS_WIN
    return QStringLiteral("COM") + QString::number(port);
#else
    return QStringLiteral("/dev/ttyS") + QString::number(port - 1);
#endif
}

bool isPresent(const QString& device) {
#ifdef Q_OS_WIN
    // COM names are no files; the system's port list knows them.
    return !QSerialPortInfo(device).isNull();
#else
    return QFileInfo::exists(device);
#endif
}

} // namespace

std::optional<QString> devicePath(int port) {
    if (port < 1)
        return std::nullopt;
    const QString configured = qEnvironmentVariable(qPrintable(overrideVariable(port)));
    if (!configured.isEmpty())
        return configured;
    return systemDevice(port);
}

std::optional<QString> portDevice(int port) {
    const std::optional<QString> device = devicePath(port);
    if (!device || !isPresent(*device))
        return std::nullopt;
    return device;
}

} // namespace portmap
