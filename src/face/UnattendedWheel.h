#pragma once

#include "face/FilterWheel.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class PortMap;

// The wheel as a program without a window serves it: the serial port on the port map, the
// panel's controller with its boxes answered as a user who clicked OK or Yes would, and the
// wheel's face over them, with its focus offsets and saved choices kept in the program's files.
// The service and the INDI driver are put together from this and the face alone.
class UnattendedWheel : public QObject {
    Q_OBJECT
public:
    struct Files {
        QString offsets; // the focus offsets (see FocusOffsets)
        QString choices; // the device's saved choices (see SavedConfig)
    };

    // ended: the program is to end, once Exit's steps are through.
    UnattendedWheel(const PortMap& ports, const Files& files, std::function<void()> ended,
                    QObject* parent = nullptr);
    ~UnattendedWheel() override;

    FilterWheel& wheel();

    // Why the focus offsets cannot be read, as the programs say it at start; empty while they
    // can.
    QString offsetsProblemAtStart();
    // Where the traffic log goes when a client turns it into the program's log.
    void setProgramLog(std::function<void(const QString& line)> write);

    // Port 1 opened. A device that is missing (a USB adapter that appears after a service
    // started at boot) is awaited, and opened when it comes (deviceArrived): true then.
    bool start();
    bool portOpen() const;
    // As the panel's Exit: "WEXITS" reaches the wheel, then the program ends; with no port
    // open there is no wheel to tell, and the program ends at once.
    void exit();

signals:
    void deviceArrived();

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};
