#pragma once

#include "AlpacaRequest.h"
#include "face/FilterWheel.h"
#include "face/FocusOffsets.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <optional>

// The wheel as an ASCOM Alpaca FilterWheel (interface version 3), over the wheel's face.
// Slots count from 0 here, from 1 on the face. No request waits for the wheel: moves and
// connecting go on after the answer.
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

    // FocusOffsets answers the offsets kept for the wheel's identity; zeros without a store.
    explicit FilterWheelDevice(FilterWheel& wheel, FocusOffsets* offsets = nullptr,
                               QObject* parent = nullptr);

    FilterWheel& wheel() const { return m_wheel; }
    FocusOffsets* offsets() const { return m_offsets; }

    Answer answer(const alpaca::Call& call);

    // The 0-based slot, or -1 while the wheel moves or no position is known.
    int position() const;
    // Without trailing blanks; a name of blanks only is the slot's default name, since
    // clients need a name for every slot.
    QStringList names() const;

    static QString deviceName();

private:
    Answer get(const QString& member);
    Answer connection(bool connectedAsked) const;
    FilterWheel::Result positionProblem() const;
    Answer deviceState() const;
    Answer put(const alpaca::Call& call);
    Answer move(const QString& slotText);
    QJsonArray focusOffsets() const;
    static Answer fromResult(const FilterWheel::Result& result);

    FilterWheel& m_wheel;
    FocusOffsets* m_offsets;
};
