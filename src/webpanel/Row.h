#pragma once

#include "module/Row.h"

// The live panel, on the web host once another front-end has started it, unless [panel] says
// serve=false.
namespace webpanel {

frontend::Row row();

} // namespace webpanel
