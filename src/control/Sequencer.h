#pragma once

#include "WheelModel.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <type_traits>

class Controller;
class WatchedToolkit;
struct Reply;

// The exchanges with the wheel that span more than one of the panel's handlers, for every
// front-end but the window: a connect that ends once the wheel's names and identity are in, the
// moves followed to their ends whoever asked, a store of names read back and followed by the
// move back, the wheel asked again after its device or its link came back. It keeps the wheel's
// model (WheelModel) and is the controller's: the controller tells it, in order, what each of
// its handlers did, and it runs the controller's own steps, so that no exchange with the wheel
// is led from anywhere else. What it changes goes out with the controller's one change at the
// end of the event.
//
// A front-end's move never crowds the line: while a move is under way (whoever asked it), a
// store of names, a connect, or the wheel being asked again what it is after it went quiet or
// its device came back, the move asked waits, one at most, and a later ask replaces it. A store
// waits for the move under way and goes back to the slot it reached; a move asked meanwhile is made
// after the store, which then does not go back over it. The window's own keys are sent at once, as
// they always were.
//
// Errors: intents answer with a StepOutcome at once, never a box; what comes later is in the
// model. A write error of a step run for a front-end is that front-end's answer.
class Sequencer : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds IdentityLimit{3000};
    // A wheel that has gone quiet is asked this often to take commands again.
    static constexpr std::chrono::milliseconds BringBackEvery{3000};
    // While a move waits behind one under way, the wheel is asked where it is this often: the
    // end of the one under way may have been lost.
    static constexpr std::chrono::milliseconds AskWhileWaiting{1000};
    enum class Severity { Error, Warning, Information };

    Sequencer(Controller& controller, WatchedToolkit& boxes);

    const WheelModel& model() const { return m_model; }
    // Connected as front-ends count it: at the panel, with the wheel's names in.
    bool connected() const;
    bool connecting() const { return m_model.step != ConnectStep::None; }
    // Why the slot is not the wheel's position now; Ok while it is.
    StepOutcome positionProblem() const;
    // While the device is gone, the error any command gets, with the program's advice where
    // the device is not opened again by itself; Ok otherwise.
    StepOutcome deviceProblem() const;
    bool deviceAwaitsChoice() const;
    bool linkAnswers() const;
    bool panelBusy() const;
    WheelLimits limits() const;
    bool trafficLogged() const;

    // Intents of front-ends other than the window: answered at once, carried out afterwards.
    StepOutcome connectWheel();
    StepOutcome disconnectWheel();
    StepOutcome goTo(int slot);
    StepOutcome next();
    StepOutcome back();
    StepOutcome home();
    StepOutcome readNames();
    StepOutcome readIdentity();
    StepOutcome storeNames(const QStringList& names);
    StepOutcome usePort(int port);
    StepOutcome useDevice(const QString& path);
    QStringList serialDevices() const;
    void logTraffic(bool on);
    void setMoveLimit(std::chrono::milliseconds limit);
    void setServed(bool served) { m_served = served; }
    // What the program's user does to open the port again when its device went away and is
    // not opened again by itself ("Restart vek-wheeld ..."): every program says its own.
    void setDeviceAdvice(const QString& advice) { m_deviceAdvice = advice; }

    // What the controller's handlers did, told as it happens.
    void moveSent(int move, int target);
    void moveSettled(int move, int slot);
    void moveFailed(int move, const QString& reason, int slot, bool unanswered);
    void replyTaken(const Reply& reply);
    void positionReported(int slot);
    void namesTaken(const QStringList& names);
    void nameReadFailed(const QString& reason);
    void connectStepsBegun();
    void connectStepsDone();
    void namesSent();
    void disconnected();
    void writeFailed(int number, const QString& description);
    void deviceLost();
    void deviceRestored();
    void deviceArrived();
    // A question went unanswered with nothing at all heard meanwhile.
    void silent();
    // The event is through: what waits for the wheel goes, if it may now.
    void goOn();
    // The controller is about to say that the wheel changed: what changed is told too.
    void tellTransitions();

signals:
    // A line for whoever watches the wheel unattended: connected, moved, link lost and back,
    // the device opened again, and what the panel's user was told in a box.
    void notice(Sequencer::Severity severity, const QString& text);

private:
    StepOutcome run(const std::function<void()>& call, QStringList* told = nullptr);
    void later(std::function<void()> step);
    // What front-ends are told changes only when a value does.
    template <typename T> void set(T& field, std::type_identity_t<T> value) {
        if (field == value)
            return;
        field = std::move(value);
        changed();
    }
    void changed();
    StepOutcome busy() const;
    StepOutcome refusal() const;
    StepOutcome openPort();
    void boxesChanged();

    enum class Ask { GoTo, Next, Back, Home };
    struct Pending {
        Ask ask = Ask::GoTo;
        int slot = 0;
        bool beforeStore = false; // asked before the store that waits with it
    };
    StepOutcome askMove(Ask ask, int slot);
    StepOutcome sendMove(Ask ask, int slot);
    bool mayMoveNow() const;
    StepOutcome startStore(const QStringList& names);
    void endPending(const StepOutcome& outcome);
    void updateMoving();
    void doubt(const QString& why);
    void bringBack();
    void broughtBack();
    void settle();
    void tellSlot();
    void endMove(const StepOutcome& outcome, bool unanswered = false);
    StepOutcome homeUnanswered() const;
    void resetMoves();
    void readNamesAfterMove();
    void readIdentityAfterNames();
    void endIdentityStep(const QString& warning);
    void endConnecting(const StepOutcome& outcome);
    void endStoring(const StepOutcome& outcome);
    void namesStored();
    QString heldOtherwise() const;
    void returnAfterStore(int slot);
    void recheck(const QString& why);
    void recheckStep();
    void endRecheck(const QString& failure = {});
    void trafficLogStopped();

    Controller& m_controller;
    WatchedToolkit& m_boxes;
    WheelModel m_model;
    bool m_underWay = false; // a move was sent and has not ended
    std::optional<Pending> m_pending;
    QTimer m_pendingLimit;
    QTimer m_askWhileWaiting;
    std::optional<QStringList> m_storeWaiting; // a store asked while a move was under way
    bool m_storeRunning = false;
    // The wheel went quiet while served: why, until it answers a question again.
    StepOutcome m_doubt;
    QTimer m_bringBack;
    bool m_served = false;
    QString m_deviceAdvice;
    // The steps under way follow a connect made at the panel, not one asked here.
    bool m_panelConnect = false;
    bool m_identityIn = false; // the letter came; the poll that follows it ends the connect
    QTimer m_identityLimit;
    // The last move asked while connected: the one whose end ends moving. Moves asked before a
    // disconnect end in the conversation, unfollowed.
    int m_lastMove = 0;
    bool m_slotNoticeDue = false; // "At slot" waits for the names read after the move
    // The move's failure was found in the report that said where the wheel is: it stands until
    // the wheel reports again.
    bool m_failureJustReported = false;
    bool m_readNamesWhenSettled = false;
    // A store asked here: the names asked, and the slot the wheel goes back to once they have
    // been read back.
    QStringList m_namesAsked;
    int m_returnTo = 0;
    bool m_returning = false;
    QString m_storeNote;
    // Asking the wheel again after its device or link came back: what is still to come.
    QString m_recheckWhy;
    bool m_recheckNames = false;
    bool m_recheckIdentity = false;
    bool m_recheckPosition = false;
    QTimer m_recheckLimit;
    // What the last change told, so that each transition is told once.
    bool m_toldReady = false;
    bool m_toldLinkAnswers = true;
};
