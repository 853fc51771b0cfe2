#pragma once

#include <QString>
#include <optional>

// What tells one serial device from another that may later appear under the same path. The
// kernel hands out names such as /dev/ttyUSB0, /dev/ttyACM0 or /dev/pts/3 to whichever device
// comes next, so such a name alone says nothing about the device behind it; a USB adapter
// carries its vendor, product and serial number with it. A name that the user or udev made
// (a /dev/serial/by-id/ link, a symlink of the user's) is the user's promise of the device.
struct DeviceIdentity {
    QString path;            // as the port map names it
    bool stableName = false; // a link, made by udev or the user
    std::optional<quint16> vendorId;
    std::optional<quint16> productId;
    QString serialNumber;

    bool hasUsbIdentity() const { return vendorId && productId; }
    bool sameUsbDevice(const DeviceIdentity& other) const {
        return hasUsbIdentity() && vendorId == other.vendorId && productId == other.productId &&
               serialNumber == other.serialNumber;
    }
};

namespace deviceidentity {

// The device that the path leads to now, as the system reports it; nothing is opened.
DeviceIdentity identify(const QString& path);

// Whether a device that went away may be opened again by itself when its path is back: by
// the same stable name, or as the same USB device. A kernel's name that comes back with
// another identity, or none, may be another program's device.
bool mayReopen(const DeviceIdentity& opened, const DeviceIdentity& now);

// Whether anything could ever be reopened by itself at that path.
inline bool recognisable(const DeviceIdentity& opened) {
    return opened.stableName || opened.hasUsbIdentity();
}

} // namespace deviceidentity
