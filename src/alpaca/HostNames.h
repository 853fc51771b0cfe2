#pragma once

#include "module/Row.h"

#include <QStringList>

namespace alpaca {

// The names besides its own by which clients reach this computer, as the front-end's section
// gives them (host-names=NAME,...): DNS names, an IPv4 address being one too. What is no host
// name is said in problems and left out, not let in.
QStringList hostNames(const frontend::Hosting& hosting, QStringList* problems);

} // namespace alpaca
