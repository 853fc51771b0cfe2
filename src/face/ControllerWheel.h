#pragma once

#include "FilterWheel.h"
#include "RefusalLog.h"

#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <deque>

class Controller;
class WatchedToolkit;
namespace protocol {
enum class ReplyKind;
}

// The wheel's face over the panel's controller: each intent runs the controller's own steps,
// as the panel's handlers do, without the window's boxes (WatchedToolkit answers them and
// hands back their errors). Every change is followed from the controller's events, whoever
// caused it, so a move asked at the panel and one asked here look the same.
//
// A connect goes through steps, each with a time of its own: the mode switch and the home
// move (the move limit), the name read (the controller's read limit), the identity (its own
// limit). A connect that ends without the wheel's names is a failure, never connected.
class ControllerWheel : public FilterWheel {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds DefaultMoveLimit{30000};
    static constexpr std::chrono::milliseconds IdentityLimit{3000};
    // The wheel refuses a command at once; a command it has not refused within this time it
    // took, and a later error is about something else.
    static constexpr std::chrono::milliseconds AnswerTime{1000};

    ControllerWheel(Controller& controller, WatchedToolkit& boxes, QObject* parent = nullptr);

    void setMoveLimit(std::chrono::milliseconds limit) { m_moveLimit.setInterval(limit); }
    void setRefusalWindow(std::chrono::milliseconds window) { m_refusals.setWindow(window); }

    Result connectWheel() override;
    Result disconnectWheel() override;
    Result goTo(int slot) override;
    Result next() override;
    Result back() override;
    Result home() override;
    Result readNames() override;
    Result readIdentity() override;
    Result storeNames(const QStringList& names) override;
    Result usePort(int port) override;
    Result useDevice(const QString& path) override;
    QStringList serialDevices() const override;
    void logTraffic(bool on) override;
    bool trafficLogged() const override;

    bool connected() const override;
    bool connecting() const override { return m_step != Step::Idle; }
    Result connectOutcome() const override { return m_connectOutcome; }
    bool moving() const override { return m_moving; }
    Result moveOutcome() const override { return m_moveOutcome; }
    bool storing() const override { return m_storing; }
    Result storeOutcome() const override { return m_storeOutcome; }
    int slot() const override { return m_slot; }
    QStringList names() const override { return m_names; }
    QString identity() const override;
    bool linkAnswers() const override;
    QString device() const override;
    Result deviceProblem() const override;
    int port() const override;

    void setServed(bool served) override { m_served = served; }
    void refused(const QString& text) override { m_refusals.take(text); }

private:
    enum class Step { Idle, Homing, ReadingNames, ReadingIdentity };
    // What a command written is answered with at once, if anything; a move ends later, with
    // "*" or "!".
    enum class Awaits { Move, Position, Identity, Names, Nothing };
    struct Written {
        Awaits awaits;
        QElapsedTimer since;
    };
    struct Snapshot {
        bool connected = false;
        bool connecting = false;
        bool moving = false;
        int slot = 0;
        QStringList names;
        QString identity;
        bool linkAnswers = true;
        QString device;
        bool deviceGone = false;
        int port = 0;
        bool panelBusy = false;
        bool storing = false;

        bool operator==(const Snapshot&) const = default;
    };

    template <typename Call> Result run(Call&& call, QStringList* told = nullptr);
    Result panelBusy() const;
    Result refusal() const;
    Result openPort();
    Snapshot snapshot() const;
    void update();
    void tellTransitions(const Snapshot& before, const Snapshot& now);

    void onCommandSent(const QString& command);
    void onReply(protocol::ReplyKind kind);
    void popThrough(Awaits awaits);
    void dropAnsweredWithNothing();
    void onError();
    void onMoveEnded(protocol::ReplyKind kind);
    bool staleEnd();
    void tellSlot();
    void onPosition(int filterNumber);
    void onNamesTaken();
    void onNameReadFailed(const QString& reason);
    void onConnectStepsBegun();
    void onConnectStepsDone();
    void onNamesSent();
    void onBoxesChanged();
    void onDeviceLost();
    void settle();
    void failMove(const QString& why);
    void endMove(const Result& outcome);
    void resetMoves();
    void readNamesAfterMove();
    void readIdentityAfterNames();
    void endIdentityStep(const QString& warning);
    void endConnecting(const Result& outcome);
    void endStoring(const Result& outcome);
    void onTrafficLogStopped();

    Controller& m_controller;
    WatchedToolkit& m_boxes;
    Snapshot m_shown;
    Step m_step = Step::Idle;
    // The connect steps running are this face's: nothing is shown until they are through.
    bool m_ownConnect = false;
    bool m_panelConnect = false; // the steps under way follow a connect made at the panel
    bool m_served = false;
    bool m_namesMissing = false; // connected at the panel, but the wheel's names did not come
    bool m_identityIn = false;   // the letter came; the poll that follows it ends the connect
    Result m_connectOutcome;
    QTimer m_identityLimit;
    std::deque<Written> m_unanswered; // written, in order, and not yet answered at once
    int m_movesUnderWay = 0;          // sent and not yet ended by the wheel
    // Moves under way when the wheel was disconnected: their ends may still come, and must not
    // be taken for the end of a later move. Only within a move's limit of the disconnect.
    int m_staleEnds = 0;
    QElapsedTimer m_staleSince;
    bool m_slotNoticeDue = false; // "At slot" waits for the names read after the move
    bool m_moving = false;
    bool m_awaitingReport = false; // the last move ended; the position poll follows
    bool m_readNamesWhenSettled = false;
    bool m_storing = false;
    Result m_storeOutcome;
    Result m_moveOutcome;
    QTimer m_moveLimit;
    int m_slot = 0;
    QStringList m_names;
    RefusalLog m_refusals;
};
