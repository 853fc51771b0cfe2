#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>

class FilterWheel;
class QObject;

// The network front-ends are built as a module of their own, which the program loads only
// when it is asked to serve: a run without them maps none of the network libraries. The module
// serves the wheel's face, and nothing else of the program, through one entry (ServeSymbol)
// that serves any of its front-ends by name.
namespace networkmodule {

// The front-ends the module holds, by the names the entry takes; each is served with its own
// section of the settings file (Hosting::settings).
inline constexpr char Alpaca[] = "alpaca";          // [alpaca]: ASCOM Alpaca and its setup pages
inline constexpr char Indi[] = "indi";              // [indi]: an INDI device on TCP
inline constexpr char IndiDriver[] = "indi-driver"; // [indi]: the same on standard input and output
inline constexpr char Panel[] = "panel";            // [panel]: the live panel, beside Alpaca

// A front-end's section of the settings file as written, key by key.
using Section = QMap<QString, QString>;

// What the program serves a front-end with.
struct Hosting {
    Section settings; // its section of the settings file
    QString address;  // where to listen, numeric, for a front-end that listens
    quint16 port = 0;
    QString uniqueIdSeed; // the device behind port 1, from which stable IDs are derived
    QString deviceName;   // INDI: the device's name
    // For the setup pages: where each mapped port number leads, and what maps it; the wheel's
    // other front-ends, one line each ("INDI at 127.0.0.1:7624"); names by which clients reach
    // this computer besides its own ([alpaca] host-names): a request addressed to one of them
    // counts as this server's own.
    QString portMap;
    QStringList alsoServed;
    QStringList hostNames;
    // The front-end this one is served beside (the live panel: Alpaca's server), as served.
    QObject* beside = nullptr;
    // The INDI driver: its standard input ended, and so does the program. The reason is empty
    // when the server closed it; otherwise it says what was wrong with what came.
    std::function<void(const QString& why)> inputEnded;
};

struct Served {
    QObject* server = nullptr; // the caller owns it
    QString error;             // why nothing serves
    QString warning;           // what serves with less than was asked
    QString where;             // where it serves, as the end of a sentence: "at http://..."
};

// The module's entry: serves the wheel's face as the named front-end. False, with the reason,
// when it cannot, or when the module holds no such front-end.
using Serve = bool (*)(const char* frontEnd, FilterWheel& wheel, const Hosting& hosting,
                       Served* served);
inline constexpr char ServeSymbol[] = "vekServe";

// The INDI device's name unless the settings give another.
inline constexpr char DefaultIndiDevice[] = "VEK Solvane";

// The face's version that the module was built with; the program loads no other. It is
// raised for a change to these options too.
using FaceVersion = int (*)();
inline constexpr char FaceVersionSymbol[] = "vekFaceVersion";

} // namespace networkmodule
