#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>

class FilterWheel;
class FocusOffsets;
class SavedConfig;
class QObject;

// The network devices are built as a module of their own, which the program loads only when
// it is asked to serve: a run without them maps none of the network libraries. The module
// serves the wheel's face, and nothing else of the program.
namespace networkmodule {

// What the setup pages show and change beside the wheel; each may be left empty.
struct SetupOptions {
    FocusOffsets* offsets = nullptr; // the program's; FocusOffsets answers zeros without
    QString portMap;                 // where each mapped port number leads, and what maps it
    QStringList alsoServed;          // the wheel's other network devices, one line each:
                                     // "INDI at 127.0.0.1:7624"
    // Names by which clients reach this computer besides its own ([alpaca] host-names): a DNS
    // alias, a router's name for it. A request addressed to one of them counts as this
    // server's own.
    QStringList hostNames;
};

struct Options {
    QString address; // numeric
    quint16 port = 0;
    QString uniqueIdSeed; // the device behind port 1, from which stable IDs are derived
    QString deviceName;   // INDI: the device's name
    SetupOptions setup;   // Alpaca: its setup pages
    // INDI: what clients save of the device's choices (CONFIG_PROCESS); the program's.
    SavedConfig* savedConfig = nullptr;
    // The INDI driver: its standard input ended, and so does the program. The reason is empty
    // when the server closed it; otherwise it says what was wrong with what came.
    std::function<void(const QString& why)> inputEnded;
};

struct Served {
    QObject* server = nullptr; // the caller owns it
    QString error;             // why nothing serves
    QString warning;           // what serves with less than was asked
};

// An entry of the module: serves the wheel's face by one protocol. False, with the reason,
// when it cannot.
using Serve = bool (*)(FilterWheel& wheel, const Options& options, Served* served);
inline constexpr char AlpacaSymbol[] = "vekServeAlpaca";
inline constexpr char IndiSymbol[] = "vekServeIndi";
// INDI on the program's standard input and output, as an INDI server runs its drivers.
inline constexpr char IndiDriverSymbol[] = "vekServeIndiDriver";

// The INDI device's name unless the settings give another.
inline constexpr char DefaultIndiDevice[] = "VEK Solvane";

// The face's version that the module was built with; the program loads no other. It is
// raised for a change to these options too.
using FaceVersion = int (*)();
inline constexpr char FaceVersionSymbol[] = "vekFaceVersion";

} // namespace networkmodule
