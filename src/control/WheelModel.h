#pragma once

#include <QString>
#include <QStringList>
#include <chrono>

// How an intent was answered, or how something asked earlier came out. Ok may carry a text of
// its own (what a store of names found the wheel to hold otherwise than asked).
struct StepOutcome {
    enum class Kind {
        Ok,
        NotConnected, // the intent needs a connected wheel
        InvalidValue, // a slot, a name or a port number that cannot be
        PanelBusy,    // a box on the panel waits for its user: changes wait too
        Failed,       // the port, the device or the wheel failed; number and text say how
    };
    Kind kind = Kind::Ok;
    int number = 0; // the serial port's error number (80xx), where there is one
    QString text;

    bool ok() const { return kind == Kind::Ok; }
    static StepOutcome failure(Kind kind, const QString& text, int number = 0) {
        return {kind, number, text};
    }
    static StepOutcome failed(const QString& text, int number = 0) {
        return {Kind::Failed, number, text};
    }
    bool operator==(const StepOutcome&) const = default;
};

// Where a connect asked by a front-end, or one made at the panel while the wheel is served,
// has got to.
enum class ConnectStep { None, Homing, ReadingNames, ReadingIdentity };

// What the wheel is, as every front-end but the window is told it, beside what the panel's own
// state holds (its identity, its display, whether it counts itself connected). Kept once, by
// the sequencer.
struct WheelModel {
    ConnectStep step = ConnectStep::None;
    StepOutcome connectOutcome; // why the last connect failed; Ok while none did
    bool moving = false;        // from the first move asked until the last one asked has ended
    StepOutcome moveOutcome;    // why the last move failed; Ok again once the wheel reports
    bool storing = false;
    StepOutcome storeOutcome;
    int slot = 0;      // where the wheel last said it is; 0 before it has said
    QStringList names; // as the wheel last sent them, never as typed at the panel
    // After the device or the link came back: why the slot, names and identity wait to be said
    // again.
    StepOutcome rechecking;
    // Connected at the panel while the wheel is served, but the wheel's names did not come.
    bool namesMissing = false;
};

// How long, at most, the wheel may take: a move, from asked to its outcome; a connect; a store
// of names, with the home move, the read back and the move back.
struct WheelLimits {
    std::chrono::milliseconds move{0};
    std::chrono::milliseconds connect{0};
    std::chrono::milliseconds store{0};
};
