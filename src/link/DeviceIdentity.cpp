#include "DeviceIdentity.h"

#include <QFileInfo>
#include <QSerialPortInfo>

namespace deviceidentity {

DeviceIdentity identify(const QString& path) {
    DeviceIdentity identity;
    identity.path = path;
    identity.stableName = QFileInfo(path).isSymLink();
    const QString device = QFileInfo(path).canonicalFilePath();
    if (device.isEmpty())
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
