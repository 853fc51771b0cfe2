#pragma once

#include "module/Row.h"

// ASCOM Alpaca and its setup pages, on the web host at [alpaca] listen=, which it starts.
namespace alpaca {

frontend::Row row();

} // namespace alpaca
