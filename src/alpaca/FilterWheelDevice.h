#pragma once

#include "AlpacaRequest.h"
#include "face/FilterWheel.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <optional>
#include <vector>

// The wheel as an ASCOM Alpaca FilterWheel (interface version 3), over the wheel's face.
// Slots count from 0 here, from 1 on the face. Moves and Connect go on after the answer; the
// answer to setting Connected to True waits for the connect to end (the server holds it).
//
// The wheel is a device that several clients share: a client's connect (Connected=True or
// Connect) holds the connection until the same client (by ClientID) disconnects, and the
// wheel is disconnected when the last client that holds it does. Requests without a ClientID
// count as one client together. A connection made elsewhere (at the panel, through INDI, by
// the service at its start) is theirs to end: a client joins it, and its disconnect leaves it
// as it is. Whatever leaves the wheel disconnected (the panel's Disconnect, INDI's, a connect
// that failed) ends every hold; nothing else does, so a client that holds the wheel is never
// disconnected under it by others that come.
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
        // Setting Connected to True while the wheel connects: the answer is afterConnect(),
        // once the connect has ended.
        bool awaitsConnect = false;

        static Answer of(const QJsonValue& value) { return {value, Ok, QString(), false}; }
    };

    // Clients that hold the connection at once; the connect of one more is refused, with a
    // reason that says so, until one of them disconnects (or the wheel is disconnected).
    static constexpr int MaxHolders = 32;

    // FocusOffsets answers the offsets the wheel keeps for its identity; zeros without.
    explicit FilterWheelDevice(FilterWheel& wheel, QObject* parent = nullptr);

    FilterWheel& wheel() const { return m_wheel; }

    Answer answer(const alpaca::Call& call);
    // The answer to setting Connected to True that waited for the connect: success once the
    // wheel is connected, otherwise why it is not.
    Answer afterConnect() const;

    // The 0-based slot, or -1 while the wheel moves or no position is known.
    int position() const;
    // Without trailing blanks; a name of blanks only is the slot's default name, since
    // clients need a name for every slot.
    QStringList names() const;

    static QString deviceName();

private:
    static int positionOf(const FilterWheel::State& wheel);
    Answer get(const QString& member);
    Answer connection(bool connectedAsked) const;
    static Answer deviceState(const FilterWheel::State& wheel);
    Answer put(const alpaca::Call& call);
    Answer join(quint32 client);
    Answer leave(quint32 client);
    bool holds(quint32 client) const;
    void forgetHoldsOnceDisconnected(const FilterWheel::State& wheel);
    Answer move(const QString& slotText);
    QJsonArray focusOffsets(const FilterWheel::State& wheel) const;
    static Answer fromResult(const FilterWheel::Result& result);

    FilterWheel& m_wheel;
    std::vector<quint32> m_holders; // by ClientID, 0 for those without
    // The connection was made by a client's connect here, not elsewhere.
    bool m_ownConnection = false;
};
