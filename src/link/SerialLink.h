#pragma once

#include "CommError.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

// What the controller uses of the serial port component. Setters that can fail raise
// CommError. The real component is SerialComm; tests substitute a recording link.
class SerialLink : public QObject {
    Q_OBJECT
public:
    static constexpr int EventSend = 1;
    static constexpr int EventReceive = 2;

    using QObject::QObject;
    ~SerialLink() override = default;

    virtual void setCommPort(int port) = 0;
    virtual int commPort() const = 0;
    virtual void setSettings(const QString& settings) = 0;
    virtual QString settings() const = 0;
    virtual void setOutBufferSize(int size) = 0;
    virtual int outBufferSize() const = 0;
    virtual void setPortOpen(bool open) = 0;
    virtual bool portOpen() const = 0;
    virtual void setRThreshold(int threshold) = 0;
    virtual int rThreshold() const = 0;

    // Writes the characters as they are, one byte each, and returns at once.
    virtual void output(const QString& text) = 0;
    // Everything buffered, one character per byte; the buffer is empty afterwards.
    virtual QString input() = 0;
    // Takes into the receive buffer what the device holds and has not yet announced, without
    // an event: input() then returns it too.
    virtual void readWaiting() {}
    virtual int commEvent() const = 0;

    // Waits, at most the given time, until everything written has left the port.
    virtual void drainOutput(std::chrono::milliseconds limit) = 0;

    // The device that the port number leads to, as the user named it.
    virtual QString devicePath() const { return {}; }
    // While the device is gone: what became of it, as the error that a write gets says it but
    // for the window's own advice (Select Comm Port), which is not every program's.
    virtual std::optional<CommError> deviceProblem() const { return std::nullopt; }
    // The device went away and is not opened again by itself: someone must choose the port's
    // device again. deviceProblem() says why, and not what to do, which is the program's.
    virtual bool deviceAwaitsChoice() const { return false; }

    // The serial devices a client may choose a port's device among (portdevices::choices).
    virtual QStringList deviceChoices() const { return {}; }
    // Port n leads to the device a client chose by its path, from when it is next opened: one
    // of deviceChoices(), or a path that leads to one, which is then named as listed. Raises
    // CommError (InvalidPort) for a path that leads to none, and nothing changes. An empty
    // path leads the port back where the user mapped it, without a choice made or saved.
    virtual void chooseDevice(int port, const QString& path) {
        Q_UNUSED(port);
        Q_UNUSED(path);
    }
    // The device a client chose or saved for port n; empty: none.
    virtual QString chosenDevice(int port) const {
        Q_UNUSED(port);
        return {};
    }

signals:
    void onComm();
    // The device went away while open (adapter pulled, far end closed). Reported once; the
    // port counts as closed until the device is back.
    void deviceLost();
    // The device that went away was recognised and opened again.
    void deviceRestored();
    // The device that was awaited (missing when the port was to be opened) appeared and was
    // opened.
    void deviceArrived();
};
