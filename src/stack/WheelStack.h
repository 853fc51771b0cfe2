#pragma once

#include "face/FilterWheel.h"
#include "link/PortMap.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class Controller;
class FileKeeping;
class SerialComm;
class Toolkit;

// The program below its front-ends, put together once: the serial port (on the port map),
// the panel's controller with its boxes, the wheel's face over it, and where the face keeps the
// focus offsets and saved choices. The window program, the service, the INDI driver, the tests
// and the benchmarks all stand on this.
class WheelStack : public QObject {
    Q_OBJECT
public:
    struct Files {
        QString offsets; // the focus offsets (see FocusOffsets)
        QString choices; // the device's saved choices (see SavedConfig)
    };
    struct Options {
        std::optional<PortMap> ports; // none: the map the environment gives
        std::optional<Files> files;   // none: nothing is kept
        // What this program's user does when the port's device went away and is not opened
        // again by itself, said after what became of it in the face's texts: the journal,
        // the network clients and the browser pages of this program are told it alike.
        QString deviceAdvice;
    };

    // toolkit: the boxes as this program shows them (the window's, unattended ones, a test's).
    explicit WheelStack(Toolkit& toolkit, const Options& options = {}, QObject* parent = nullptr);
    ~WheelStack() override;

    SerialComm& comm();
    Controller& controller();
    FilterWheel& wheel();
    // Null when nothing is kept.
    FileKeeping* keeping();
    // Why the focus offsets cannot be read, as the programs say it at start; empty while they
    // can, or when nothing is kept.
    QString offsetsProblemAtStart();
    // Where the traffic log goes when a client turns it into the program's log.
    static void setProgramLog(std::function<void(const QString& line)> write);

    // Without a window: the panel's start-up, port 1 opened. A device that is missing (a USB
    // adapter that appears after a service started at boot) is awaited, and opened when it
    // comes (the controller's deviceArrived): true then.
    bool start();
    bool portOpen() const;
    // As the panel's Exit: "WEXITS" reaches the wheel, then the program ends; with no port open
    // there is no wheel to tell, and the program ends at once.
    void exit();

signals:
    // The device that was awaited appeared, and the port is open.
    void deviceArrived();

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};
