#pragma once

#include <QString>
#include <optional>

// Which device a serial port number stands for. Port n is the path in the environment
// variable VEK_COM<n> when that is set (a USB adapter, a udev link, a pseudo-terminal),
// otherwise COM<n> on Windows and /dev/ttyS<n-1> elsewhere.
namespace portmap {

// The device port n names, whether or not it is present; nothing for numbers below 1.
std::optional<QString> devicePath(int port);

// The device of port n if it is present on this machine; nothing otherwise.
std::optional<QString> portDevice(int port);

} // namespace portmap
