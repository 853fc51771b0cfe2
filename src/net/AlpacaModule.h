#pragma once

#include <QtGlobal>

class Controller;
class QObject;
class QString;
class WatchedToolkit;

// The Alpaca server is built as a module of its own, which the program loads only when it
// is asked to serve: a run without it maps none of the network libraries.
namespace alpacamodule {

// The module's one entry: serves the controller as an Alpaca filter wheel on a numeric
// address and port, and returns what serves it (the caller owns it), or nothing with the
// reason in error. The unique ID is derived from the seed (the device behind port 1).
using Serve = QObject* (*)(Controller& controller, WatchedToolkit& boxes, const QString& address,
                           quint16 port, const QString& uniqueIdSeed, QString* error);
inline constexpr char ServeSymbol[] = "vekServeAlpaca";

} // namespace alpacamodule
