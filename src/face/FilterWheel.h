#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// The wheel as every front-end other than the panel's window sees it: the network devices,
// the service. Intents answer at once; a move, connecting and storing names go on afterwards,
// and what comes of them shows in the queries and in changed(). Slots count from 1.
//
// This interface is the contract between the program and the modules it loads: a change to
// it that a module could notice raises Version.
class FilterWheel : public QObject {
    Q_OBJECT
public:
    static constexpr int Version = 2;
    static constexpr int SlotCount = 5;

    enum class Status {
        Ok,
        NotConnected, // the intent needs a connected wheel
        InvalidValue, // a slot, a name or a port number that cannot be
        PanelBusy,    // a box on the panel waits for its user: changes wait too
        Failed,       // the port, the device or the wheel failed; number and text say how
    };
    struct Result {
        Status status = Status::Ok;
        int number = 0; // the serial port's error number (80xx), where there is one
        QString text;

        bool ok() const { return status == Status::Ok; }
        static Result failure(Status status, const QString& text, int number = 0) {
            return {status, number, text};
        }
    };
    enum class Severity { Error, Warning, Information };

    using QObject::QObject;

    virtual Result connectWheel() = 0; // connecting() until the names and identity are in
    virtual Result disconnectWheel() = 0;
    virtual Result goTo(int slot) = 0;
    virtual Result next() = 0;
    virtual Result back() = 0;
    virtual Result home() = 0;
    virtual Result readNames() = 0;
    virtual Result readIdentity() = 0;
    // Stored on the wheel as the panel's Send Filter Data stores them (capitals, eight
    // characters), then the wheel is homed and its names read back.
    virtual Result storeNames(const QStringList& names) = 0;
    // The port number that the port map leads to another device; the wheel stays as it is.
    virtual Result usePort(int port) = 0;

    virtual bool connected() const = 0;
    virtual bool connecting() const = 0;
    // Why the last connect did not come through after it had begun; Ok while none failed.
    // A connect refused at once says why to its caller only.
    virtual Result connectOutcome() const = 0;
    // From the first move asked until the last one asked has ended, whoever asked.
    virtual bool moving() const = 0;
    // Why the last move did not end at a reported slot; Ok otherwise.
    virtual Result moveOutcome() const = 0;
    // The slot the wheel last reported, 0 before its first report.
    virtual int slot() const = 0;
    virtual QStringList names() const = 0; // as the wheel holds them: eight characters each
    virtual QString identity() const = 0;  // "A" to "E", "?" until the wheel has said
    virtual bool linkAnswers() const = 0;  // false while the link warning shows
    virtual QString device() const = 0;    // the serial device of the port in use
    // While the device is gone, the error that any command gets; Ok otherwise.
    virtual Result deviceProblem() const = 0;
    // The serial port number in use.
    virtual int port() const = 0;

    // A front-end's own line for the same log, such as a request it refused and why.
    void tell(Severity severity, const QString& text) { emit notice(severity, text); }

signals:
    // Any of the queries changed.
    void changed();
    // A line for whoever watches the wheel unattended: connected, moved, link lost and back,
    // the device reopened, and what the panel's user was told in a box.
    void notice(FilterWheel::Severity severity, const QString& text);
};
