#pragma once

#include "module/Row.h"

// INDI: the device on a TCP server at [indi] listen=, or on standard input and output when the
// program is the driver that an INDI server runs.
namespace indi {

frontend::Row row();

} // namespace indi
