#pragma once

#include "ListenAddress.h"

#include <QObject>
#include <memory>

class Controller;
class WatchedToolkit;

// The panel served as an Alpaca filter wheel for the rest of the run, by the module that
// holds the server: loaded here, and only when the user asks for it.
namespace networkdevice {

// What serves the wheel, or nothing, with the reason in error, when the module cannot be
// loaded or the server cannot listen.
std::unique_ptr<QObject> start(Controller& controller, WatchedToolkit& boxes,
                               const ListenAddress& where, const QString& uniqueIdSeed,
                               QString* error);

} // namespace networkdevice
