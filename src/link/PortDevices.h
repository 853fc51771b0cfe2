#pragma once

#include <QList>
#include <QString>
#include <optional>

// The serial devices of this machine and what a user needs to be told about them: which are
// there, what stable name each has, whether this user may open one, and how to map one to a
// port number. Texts use a carriage return for a new line, as message boxes do.
namespace portdevices {

struct Device {
    QString path; // e.g. /dev/ttyUSB0
    QString byId; // its /dev/serial/by-id/ link, empty where there is none
    QString description;
    QString manufacturer;
    QString serialNumber;
    std::optional<quint16> vendorId;
    std::optional<quint16> productId;
};

// Every serial device that the system reports, by path. Nothing is opened.
QList<Device> found();

// The stable /dev/serial/by-id/ name of a device, if udev made one.
QString byIdLink(const QString& device);

enum class Access { Granted, Missing, Denied };
// Whether this process may open the device for reading and writing, without opening it.
Access access(const QString& device);

// The group that owns the device, empty where it cannot be told.
QString ownerGroup(const QString& device);

// Why port n's device cannot be used: not present, or not permitted and how to get the
// permission. Empty when neither is the case.
QString problem(int port, const QString& device);
QString missingText(int port, const QString& device);
QString permissionText(int port, const QString& device);

// One line per device found, or a sentence saying that none was found.
QString foundText();
// How to make port n name a device, with the path of the settings file in use.
QString howToMap(int port, const QString& settingsPath);

// The full explanation for a port that cannot be used: the reason, the devices found and
// how to map one.
QString unusablePortText(int port, const QString& reason, const QString& settingsPath);

} // namespace portdevices
