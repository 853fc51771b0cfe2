#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <vector>

class FilterWheel;
class QObject;

// The front-ends are built as a module of their own, which the program loads only when it is
// asked to serve: a run without them maps none of the network libraries. The module serves the
// wheel's face, and nothing else of the program, through one entry (ServeSymbol), which serves
// each of its front-ends that the settings ask for, each with its own section of them.
namespace networkmodule {

// A section of the settings file as written, key by key.
using Section = QMap<QString, QString>;

// Where a front-end listens: a numeric address and a port.
struct Listen {
    QString address;
    quint16 port = 0;

    // "127.0.0.1:7624", "[::1]:7624"
    QString hostAndPort() const {
        return (address.contains(u':') ? u'[' + address + u']' : address) + u':' +
               QString::number(port);
    }
};

// What the program asks the module to serve.
struct Request {
    QMap<QString, Section> sections; // every section of the settings file
    // The sections that say where to listen (listen=, which the command line may give).
    QMap<QString, Listen> listen;
    // The section the program serves on its standard input and output; empty: none.
    QString standardStreams;
    QString settingsPath; // as messages name the settings file
    QString uniqueIdSeed; // the device behind port 1, from which stable IDs are derived
    QString portMap;      // where each mapped port number leads, and what maps it
    // The front-end on standard input and output: that input ended, and so does the program.
    // The reason is empty when the other end closed it; otherwise it says what was wrong.
    std::function<void(const QString& why)> inputEnded;
};

// What a front-end offers its clients to change of what the program keeps in files beside
// the settings.
struct Uses {
    bool focusOffsets = false;
    bool savedChoices = false;
};

// A front-end that the settings asked for, or that has something to say about its section.
struct Report {
    QString served;       // where it serves, as a sentence for the user; empty: it does not
    QString error;        // why it does not, as a sentence for the user
    QStringList warnings; // what it serves with less than asked; what it ignored of its section
    Uses uses;
};

// The module's entry: serves every front-end that the request asks for, and reports on each.
// Everything served is the object it returns, which the caller owns; null when nothing serves.
using Serve = QObject* (*)(FilterWheel& wheel, const Request& request,
                           std::vector<Report>* reports);
inline constexpr char ServeSymbol[] = "vekServe";

// The face's version that the module was built with; the program loads no other. It is
// raised for a change to this entry too.
using FaceVersion = int (*)();
inline constexpr char FaceVersionSymbol[] = "vekFaceVersion";

} // namespace networkmodule
