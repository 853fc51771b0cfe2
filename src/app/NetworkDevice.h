#pragma once

#include "ListenAddress.h"
#include "Startup.h"

#include <QObject>
#include <memory>
#include <vector>

class FilterWheel;
class FocusOffsets;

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
// start all the same.
std::vector<Started> serve(FilterWheel& wheel, const Configuration& config, FocusOffsets& offsets);

} // namespace networkdevice
