#pragma once

#include "module/Entry.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class FilterWheel;
class WebHost;

// A front-end as the module serves it: a folder of its own that exports one row, which says
// the front-end's name, its section of the settings file and how it serves the wheel's face
// with what the program hosts it with.
namespace frontend {

using networkmodule::Listen;
using networkmodule::Section;
using networkmodule::Uses;

// What a front-end is served with.
struct Hosting {
    QString name;    // the front-end's name, as its lines in the log begin: "Alpaca"
    QString section; // its section's name: "alpaca"
    // Its section as written: the front-end reads and checks its keys.
    Section settings;
    QString settingsPath;         // as messages name the settings file
    std::optional<Listen> listen; // where its section asks it to listen
    bool standardStreams = false; // it is asked to serve on standard input and output
    QString uniqueIdSeed;
    QString portMap;
    QStringList alsoServed; // where the front-ends served before it serve, one line each
    // The web host, for a front-end served on it: one that listens starts it there, one that
    // does not joins it once started.
    WebHost* web = nullptr;
    std::function<void(const QString& why)> inputEnded;
};

// What came of serving a front-end. Neither server nor error: the settings did not ask for it.
struct Served {
    std::unique_ptr<QObject> server; // what serves, for the rest of the run
    QString said;                    // where it serves, as a sentence for the user
    QString error;                   // why it does not, as a sentence for the user
    QStringList warnings;            // what it ignored, or serves with less than asked
    Uses uses;
    QString line; // where it serves, for the pages of front-ends served after it
};

struct Row {
    const char* name;
    const char* section;
    bool web; // served on the web host
    void (*serve)(FilterWheel& wheel, const Hosting& hosting, Served& served);
};

} // namespace frontend
