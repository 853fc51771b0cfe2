#include "DeviceIdentity.h"

#include <QFileInfo>
#include <QSerialPortInfo>

namespace deviceidentity {

namespace {

// Only a device with a USB ancestor in sysfs has a vendor, product and serial number to
// remember. Asking Qt about any other (a pseudo-terminal, a port on the board) enumerates
// every serial device of the machine through udev for nothing, which costs a start-up on
// a pseudo-terminal some 8 million instructions.
bool mayHaveUsbIdentity(const QString& device) {
    const QString name = QFileInfo(device).fileName();
    QString dir =
        QFileInfo(QStringLiteral("/sys/class/tty/%1/device").arg(name)).canonicalFilePath();
    for (; dir.startsWith(QLatin1String("/sys/devices/")); dir = QFileInfo(dir).path()) {
        if (QFileInfo::exists(dir + QLatin1String("/idVendor")))
            return true;
    }
    return false;
}

} // namespace

DeviceIdentity identify(const QString& path) {
    DeviceIdentity identity;
    identity.path = path;
    identity.stableName = QFileInfo(path).isSymLink();
    const QString device = QFileInfo(path).canonicalFilePath();
    if (device.isEmpty() || !mayHaveUsbIdentity(device))
        return identity;
    const QSerialPortInfo info(device);
    if (info.hasVendorIdentifier())
        identity.vendorId = info.vendorIdentifier();
    if (info.hasProductIdentifier())
        identity.productId = info.productIdentifier();
    identity.serialNumber = info.serialNumber();
    return identity;
}

bool mayReopen(const DeviceIdentity& opened, const DeviceIdentity& now) {
    return opened.stableName || opened.sameUsbDevice(now);
}

} // namespace deviceidentity
