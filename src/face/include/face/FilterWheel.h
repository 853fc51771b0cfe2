#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <chrono>
#include <memory>
#include <optional>

class RefusalLog;

// The wheel as every front-end other than the panel's window sees it: the network devices,
// the live panel in a browser, the service. Intents answer at once; a move, connecting and
// storing names go on afterwards, and what comes of them shows in the state (State), which
// changed() hands over whenever any of it changes. Slots count from 1.
//
// The face is the whole contract: every rule the wheel imposes (which slots there are, what
// a name may hold, when changes must wait) is enforced behind it, so that no front-end can
// put on the line what the wheel's rules do not allow. Every read of the wheel it starts ends,
// with what came or with why not.
//
// This interface is the contract between the program and the modules it loads: a change to
// it that a module could notice raises Version.
class FilterWheel : public QObject {
    Q_OBJECT
public:
    static constexpr int Version = 10;
    static constexpr int SlotCount = 5;
    static constexpr int NameLength = 8; // what the wheel holds of a name

    enum class Status {
        Ok,
        NotConnected,     // the intent needs a connected wheel
        InvalidValue,     // a slot, a name or a port number that cannot be
        PanelBusy,        // a box on the panel waits for its user: changes wait too
        ChangedElsewhere, // what was shown was changed meanwhile by someone else
        Failed,           // the port, the device or the wheel failed; number and text say how
    };
    struct Result {
        Status status = Status::Ok;
        int number = 0; // the serial port's error number (80xx), where there is one
        QString text;

        bool ok() const { return status == Status::Ok; }
        static Result failure(Status status, const QString& text, int number = 0) {
            return {status, number, text};
        }
        bool operator==(const Result&) const = default;
    };
    enum class Severity { Error, Warning, Information };

    // The focus offset of each filter of a filter set, in whole focuser steps.
    using Offsets = std::array<int, SlotCount>;
    static constexpr int LowestOffset = -100000;
    static constexpr int HighestOffset = 100000;
    // Each filter set (carousel) is known by the identity letter its wheel says, "A" to "E".
    static bool isIdentity(const QString& identity);

    // Where a connect has got to.
    enum class Step { None, Homing, ReadingNames, ReadingIdentity };

    // How long, at most, the wheel may take: a move, from asked to its outcome; a connect; a
    // store of names, with the home move and the read back. Whole seconds.
    struct Limits {
        int move = 0;
        int connect = 0;
        int store = 0;
        bool operator==(const Limits&) const = default;
    };

    // Everything a front-end shows of the wheel, at one moment.
    struct State {
        bool connected = false; // from the start of a connect (the window shows it connected)
        bool connecting = false;
        Step step = Step::None;
        Result connectOutcome; // why the last connect failed; Ok while none did
        bool moving = false;   // from the first move asked until the last one asked has ended
        Result moveOutcome;    // why the last move failed; Ok again once the wheel reports
        bool storing = false;
        // How the last store of names ended: why it failed, or, when it came through, where
        // the wheel holds a name otherwise than asked.
        Result storeOutcome;
        int slot = 0;            // the slot the wheel last reported; 0 before its first report
        QStringList names;       // as the wheel holds them, eight characters each
        QString identity = "?";  // "A" to "E", "?" until the wheel has said
        Offsets offsets{};       // the focus offsets kept for the filter set in
        bool linkAnswers = true; // false while the link warning shows
        QString device;          // the serial device of the port in use
        int port = 0;            // the serial port number in use
        Result deviceProblem;    // while the device is gone: the error any command gets
        // The device went away and is not opened again by itself: it must be chosen again.
        // deviceProblem says what the program's user can do.
        bool deviceNeedsChoice = false;
        Result positionProblem; // why the slot is not the wheel's position now
        Result rechecking;      // why the slot, names and identity wait to be said again
        bool panelBusy = false; // a box on the panel waits for its user: changes wait too
        // The panel's one-line display as it shows when lit ("F I L T E R   3 ", "ERROR05",
        // "  H O M E    ", "  VEK"), and whether it flashes (while the wheel moves).
        QString display;
        bool flashing = false;
        bool trafficLogged = false; // the traffic log goes to the program's log
        Limits limits;

        bool operator==(const State&) const = default;

        // Connected as clients read it: once connecting has come through.
        bool ready() const { return connected && !connecting; }
        // The name the wheel holds at its slot, as a person reads it; empty before any report.
        QString slotName() const;
        // Why the panel shows "CHECK RS-232 LINK"; empty while the wheel answers.
        QString linkWarning() const;
        // The wheel in a few words: "not connected", "connecting", "connected, moving",
        // "connected, at slot 3 (GREEN)", "connected, the wheel does not answer", "waiting
        // for the device" (it opens again by itself when back), "the device went away".
        QString summary() const;
    };

    // A typed name as the wheel would store it (capitals, eight characters), or why the wheel
    // cannot hold it; the same answer storeNames gives.
    struct NameCheck {
        QString stored;
        QString refusal;
        bool ok() const { return refusal.isEmpty(); }
    };
    static NameCheck checkName(const QString& typed);
    // A held name as a person reads it: without the blanks that fill it to eight characters.
    static QString shownName(const QString& held);

    explicit FilterWheel(QObject* parent = nullptr);
    ~FilterWheel() override;

    virtual Result connectWheel() = 0; // connecting() until the names and identity are in
    virtual Result disconnectWheel() = 0;
    virtual Result goTo(int slot) = 0;
    virtual Result next() = 0;
    virtual Result back() = 0;
    virtual Result home() = 0;
    virtual Result readNames() = 0;
    virtual Result readIdentity() = 0;
    // Stored on the wheel as the panel's Send Filter Data stores them (capitals, eight
    // characters), then the wheel is homed and its names read back. A name the wheel cannot
    // hold (checkName) is InvalidValue, and nothing is sent.
    virtual Result storeNames(const QStringList& names) = 0;
    // The port number that the port map leads to another device; the wheel stays as it is.
    virtual Result usePort(int port) = 0;
    // The port in use leads to the serial device a client named by its path, as usePort leads
    // it to a number's device: one of serialDevices() or a path that leads to one (named then
    // as listed), else Failed and nothing changes; a device that cannot be opened says why, and
    // the port leads where it did. Empty: back where the user mapped the port, without a device
    // chosen here or saved.
    virtual Result useDevice(const QString& path) = 0;
    // The serial devices a client may choose among, as --list-ports sees them: those the
    // system reports (stable names first), then those the port map names.
    virtual QStringList serialDevices() const = 0;
    // The traffic log (every byte to and from the wheel) copied into the program's own log,
    // bounded as the traffic log's file is; off at start. At its bound it turns itself off,
    // with a notice, and changed().
    virtual void logTraffic(bool on) = 0;
    bool trafficLogged() const { return state().trafficLogged; }

    // The wheel now; changed() hands over the same whenever it changes.
    virtual State state() const = 0;

    // The focus offsets kept for a filter set, read again from where they are kept (another
    // program may share them); zeros for a set that has none, or where none are kept.
    virtual Offsets offsetsOf(const QString& identity) = 0;
    // Stored for the filter set, keeping every other set's. With shown, refused when the
    // offsets kept for the set are no longer those (changed elsewhere). InvalidValue for an
    // identity or an offset that cannot be, Failed when they cannot be kept; the text says.
    virtual Result storeOffsets(const QString& identity, const Offsets& offsets,
                                const std::optional<Offsets>& shown = std::nullopt) = 0;
    // Where the offsets are kept (empty: nowhere), and why that cannot be read, as the last
    // read found it (empty while it can).
    virtual QString offsetsKept() const = 0;
    virtual QString offsetsProblem() const = 0;

    // The device's own choices that a client may save and load again (INDI's CONFIG_PROCESS):
    // the serial device of the port in use and whether the traffic log goes to the program's
    // log. They are kept in a file of the program's state, never in the settings file.
    struct Choices {
        QString port;
        bool trafficLogged = false;
        bool operator==(const Choices&) const = default;
    };
    // Empty once saved; otherwise why nothing was saved. Nothing is kept where the program
    // keeps no state.
    virtual QString saveChoices(const Choices& choices) = 0;
    // What was saved; nothing when nothing was, or when it cannot be read, and then why not.
    virtual std::optional<Choices> savedChoices(QString* problem) const = 0;
    // What was saved is removed, and nothing saved is used any more. Empty once it is gone,
    // or when nothing was saved; otherwise why it is still there. A file that is not the
    // program's is kept as it is.
    virtual QString purgeChoices() = 0;
    virtual QString choicesKept() const = 0; // where; empty: nowhere

    // A front-end serves the wheel: a connect made at the panel then also reads the wheel's
    // names and identity, so that no client sees a name the wheel does not hold.
    virtual void setServed(bool served) = 0;

    // A front-end's own line for everyone who watches, such as a change it made.
    void tell(Severity severity, const QString& text) { emit notice(severity, text); }
    // A client's request that a front-end refused: the client was told; the log hears of it
    // in bounds (the first few, then a count a minute), and no other client does.
    void refused(const QString& text);
    void setRefusalWindow(std::chrono::milliseconds window);

signals:
    // The state changed (any of the queries with it): this is the state now.
    void changed(const FilterWheel::State& state);
    // A line for whoever watches the wheel unattended: connected, moved, link lost and back,
    // the device reopened, and what the panel's user was told in a box.
    void notice(FilterWheel::Severity severity, const QString& text);
    // A line for the log alone, not for clients: refusals, in bounds.
    void logged(FilterWheel::Severity severity, const QString& text);

private:
    std::unique_ptr<RefusalLog> m_refusals;
};
