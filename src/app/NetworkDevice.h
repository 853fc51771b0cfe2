#pragma once

#include "ListenAddress.h"

#include <QObject>
#include <memory>

class FilterWheel;

// The wheel served as an Alpaca filter wheel or an INDI device for the rest of the run, by the
// module that holds the servers: loaded here, and only when the user asks for it.
namespace networkdevice {

enum class Protocol { Alpaca, Indi };

struct Started {
    std::unique_ptr<QObject> server; // empty when nothing serves
    QString error;                   // why nothing serves, as a sentence for the user
    QString warning;                 // what serves with less than was asked
    QString served;                  // where it serves, as a sentence for the user
};

// Alpaca derives its device's unique ID from the seed; INDI gives its device the name.
Started start(FilterWheel& wheel, const ListenAddress& where, const QString& uniqueIdSeed,
              Protocol protocol = Protocol::Alpaca, const QString& deviceName = QString());

} // namespace networkdevice
