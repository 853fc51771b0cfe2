#pragma once

#include "Startup.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class FilterWheel;

// The wheel served by its front-ends for the rest of the run, from the module that holds them:
// loaded here, and only when the configuration asks for one.
namespace networkdevice {

// A front-end the configuration asked for, or that has something to say about its section.
struct Started {
    QStringList warnings; // what serves with less than was asked; what was ignored
    QString served;       // where it serves, as a sentence for the user; empty: it does not
    QString error;        // why it does not, as a sentence for the user
};

struct Serving {
    std::unique_ptr<QObject> server; // everything served; empty when nothing serves
    std::vector<Started> started;
    // A front-end asked for offers its clients to change the focus offsets, or the saved
    // choices, that the program keeps.
    bool usesFocusOffsets = false;
    bool usesSavedChoices = false;
};

// Each front-end the configuration asks for, each served with its section of the settings
// file; one that cannot start says why in its Started, and the others start all the same.
// The front-end on standard input and output calls inputEnded when that input ends.
Serving serve(FilterWheel& wheel, const Configuration& config,
              const std::function<void(const QString& why)>& inputEnded = {});

} // namespace networkdevice
