#pragma once

#include <QString>
#include <stdexcept>

// A numbered error of the serial port component, raised by the member that failed.
class CommError : public std::runtime_error {
public:
    CommError(int number, const QString& description)
        : std::runtime_error(description.toStdString()), m_number(number),
          m_description(description) {}

    int number() const { return m_number; }
    QString description() const { return m_description; }

private:
    int m_number;
    QString m_description;
};

namespace commerror {
// The number names no port of the machine, its device is not present, or this user may
// not open it: each is a port the user cannot use and must choose or map another.
inline constexpr int InvalidPort = 8002;
inline constexpr int PortBusy = 8005;      // another program holds the port
inline constexpr int BadSettings = 8015;   // the line settings could not be applied
inline constexpr int PortNotOpen = 8018;   // the member needs an open port
inline constexpr int DeviceError = 8020;   // the device failed while in use
} // namespace commerror
