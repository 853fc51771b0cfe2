#pragma once

#include "AlpacaRequest.h"

#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <optional>

class Controller;
class WatchedToolkit;

// The running panel as an ASCOM Alpaca FilterWheel (interface version 3). It drives the
// controller as the window does, through the same operations (Connect, the Filter menu
// items, Read Filter Data), and reads what the panel shows; nothing here talks to the wheel
// itself. No request waits for the wheel: moves and connecting go on after the answer.
class FilterWheelDevice : public QObject {
    Q_OBJECT
public:
    // ASCOM error numbers, sent with HTTP 200.
    enum Error {
        Ok = 0,
        NotImplemented = 0x400,
        InvalidValue = 0x401,
        NotConnected = 0x407,
        InvalidOperation = 0x40B,
        ActionNotImplemented = 0x40C,
        DriverError = 0x500,
    };

    struct Answer {
        std::optional<QJsonValue> value; // GET answers carry one
        int error = Ok;
        QString message;

        static Answer of(const QJsonValue& value) { return {value, Ok, QString()}; }
    };

    static constexpr std::chrono::milliseconds DefaultConnectLimit{60000};

    FilterWheelDevice(Controller& controller, WatchedToolkit& boxes, QObject* parent = nullptr);

    // How long Connecting may take: the home move, the names and the position.
    void setConnectLimit(std::chrono::milliseconds limit) { m_connectLimit.setInterval(limit); }

    Answer answer(const alpaca::Call& call);

    bool connected() const;
    bool connecting() const { return m_step != Step::Idle; }
    // The 0-based slot, or -1 while the wheel moves or no position is known.
    int position() const;
    QStringList names() const;

    static QString deviceName();

private:
    enum class Step { Idle, Homing, ReadingNames };

    Answer get(const QString& member);
    Answer put(const alpaca::Call& call);
    Answer connectWheel();
    Answer disconnectWheel();
    Answer move(const QString& slotText);
    Answer refusedWhileBoxOpen() const;
    Answer failed(const QStringList& errors) const;
    void onMoveStarted();
    void onPositionReported();
    void readNames();
    void connectTimedOut();
    void endConnecting();

    Controller& m_controller;
    WatchedToolkit& m_boxes;
    QTimer m_connectLimit;
    Step m_step = Step::Idle;
    bool m_moving = false;
    QString m_pendingError; // reported by the next call
};
