#pragma once

#include "ListenAddress.h"
#include "net/NetworkModule.h"

#include <QObject>
#include <memory>

class FilterWheel;

// The wheel served as an Alpaca filter wheel for the rest of the run, by the module that
// holds the server: loaded here, and only when the user asks for it.
namespace networkdevice {

struct Started {
    std::unique_ptr<QObject> server; // empty when nothing serves
    QString error;                   // why nothing serves, as a sentence for the user
    QString warning;                 // what serves with less than was asked
    QString served;                  // where it serves, as a sentence for the user
};

Started start(FilterWheel& wheel, const ListenAddress& where, const QString& uniqueIdSeed,
              const networkmodule::SetupOptions& setup = {});

} // namespace networkdevice
