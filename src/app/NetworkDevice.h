#pragma once

#include "ListenAddress.h"
#include "Startup.h"

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

class FilterWheel;

// The wheel served on the network for the rest of the run, by the module that holds the
// network devices: loaded here, and only when the user asks for one.
namespace networkdevice {

struct Started {
    std::unique_ptr<QObject> server; // empty when nothing serves
    QString error;                   // why nothing serves, as a sentence for the user
    QString warning;                 // what serves with less than was asked
    QString served;                  // where it serves, as a sentence for the user
};

// Each network device the configuration asks for: INDI first, so that the Alpaca setup pages
// can say where it listens. One that cannot start says why in its Started, and the others
// start all the same. Each is served by its name in the module, with its section of the
// settings file; the INDI driver calls inputEnded when its standard input ends.
std::vector<Started> serve(FilterWheel& wheel, const Configuration& config,
                           const std::function<void(const QString& why)>& inputEnded = {});

} // namespace networkdevice
