#pragma once

#include "module/Row.h"

#include <QString>
#include <QStringList>

namespace indi {

// The device's name unless something names it otherwise.
inline constexpr char DefaultDevice[] = "VEK Solvane";
// What an INDI device may be called: what clients show and indiserver chains by.
constexpr qsizetype MaxDeviceName = 64;

// A name clients can show and a hub can chain as NAME@HOST:PORT: 1 to MaxDeviceName printable
// characters, no '@', no blanks around it.
bool mayNameDevice(const QString& name);

// The device's name: the one an INDI server gives the driver it runs (INDIDEV, when the
// front-end serves on standard input and output), else the section's device=, else
// DefaultDevice. A name that cannot be is said in problems and passed over.
QString deviceName(const frontend::Hosting& hosting, QStringList* problems);

} // namespace indi
