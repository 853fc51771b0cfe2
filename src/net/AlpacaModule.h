#pragma once

#include <QString>
#include <QtGlobal>

class FilterWheel;
class QObject;

// The Alpaca server is built as a module of its own, which the program loads only when it
// is asked to serve: a run without it maps none of the network libraries.
namespace alpacamodule {

struct Options {
    QString address; // numeric
    quint16 port = 0;
    QString uniqueIdSeed; // the device behind port 1, from which the unique ID is derived
};

struct Served {
    QObject* server = nullptr; // the caller owns it
    QString error;             // why nothing serves
    QString warning;           // what serves with less than was asked
};

// The module's entry: serves the wheel's face as an Alpaca filter wheel. False, with the
// reason, when it cannot.
using Serve = bool (*)(FilterWheel& wheel, const Options& options, Served* served);
inline constexpr char ServeSymbol[] = "vekServeAlpaca";

// The face's version that the module was built with; the program loads no other.
using FaceVersion = int (*)();
inline constexpr char FaceVersionSymbol[] = "vekFaceVersion";

} // namespace alpacamodule
