#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class PortMap;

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

// Whether the path leads to a terminal device, told without opening it (opening a device can
// start what it drives): a character device of the kernel's tty class, or the far end of a
// pseudo-terminal. A file, a FIFO or a device of any other kind is none.
bool isTerminal(const QString& path);

// The serial devices a user may choose among, by the names to choose them by: each device the
// system reports, by its stable name where it has one, the stable names first; then each
// device that the port map names explicitly, present and a terminal, by the name the map gives
// it (such as the pseudo-terminal that socat makes for a wheel on another machine). One name
// per device. Nothing is opened.
QStringList choices(const PortMap& map);
// The one of choices() that the path leads to, once links are followed; nothing when the path
// leads to none of them.
std::optional<QString> choice(const PortMap& map, const QString& path);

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
