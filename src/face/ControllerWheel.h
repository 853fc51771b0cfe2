#pragma once

#include "FilterWheel.h"

#include <QTimer>
#include <chrono>

class Controller;
class WatchedToolkit;
namespace protocol {
enum class ReplyKind;
}

// The wheel's face over the panel's controller: each intent runs the controller's own steps,
// as the panel's handlers do, without the window's boxes (WatchedToolkit answers them and
// hands back their errors). Every change is followed from the controller's events, whoever
// caused it, so a move asked at the panel and one asked here look the same.
class ControllerWheel : public FilterWheel {
    Q_OBJECT
public:
    // Connecting takes the home move and reading the names and identity; a move its travel.
    static constexpr std::chrono::milliseconds DefaultConnectLimit{60000};
    static constexpr std::chrono::milliseconds DefaultMoveLimit{30000};

    ControllerWheel(Controller& controller, WatchedToolkit& boxes, QObject* parent = nullptr);

    void setConnectLimit(std::chrono::milliseconds limit) { m_connectLimit.setInterval(limit); }
    void setMoveLimit(std::chrono::milliseconds limit) { m_moveLimit.setInterval(limit); }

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

    bool connected() const override;
    bool connecting() const override { return m_step != Step::Idle; }
    Result connectOutcome() const override { return m_connectOutcome; }
    bool moving() const override { return m_moving; }
    Result moveOutcome() const override { return m_moveOutcome; }
    int slot() const override { return m_slot; }
    QStringList names() const override;
    QString identity() const override;
    bool linkAnswers() const override;
    QString device() const override;
    Result deviceProblem() const override;
    int port() const override;

private:
    enum class Step { Idle, Homing, ReadingNames, ReadingIdentity };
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

        bool operator==(const Snapshot&) const = default;
    };

    template <typename Call> Result run(Call&& call, QStringList* told = nullptr);
    Result panelBusy() const;
    Result refusal() const;
    Snapshot snapshot() const;
    void update();
    void tellTransitions(const Snapshot& before, const Snapshot& now);

    void onMoveSent();
    void onReply(protocol::ReplyKind kind);
    void onPosition(int filterNumber);
    void onNamesTaken();
    void onDeviceLost();
    void settle();
    void endMove(const Result& outcome);
    void resetMoves();
    void readNamesAfterMove();
    void readIdentityAfterNames();
    void endConnecting(const Result& outcome);

    Controller& m_controller;
    WatchedToolkit& m_boxes;
    Snapshot m_shown;
    Step m_step = Step::Idle;
    bool m_holdUpdates = false;
    Result m_connectOutcome;
    QTimer m_connectLimit;
    int m_movesAsked = 0; // sent and not yet ended by the wheel
    bool m_moving = false;
    bool m_awaitingReport = false; // the last move ended; the position poll follows
    bool m_readNamesWhenSettled = false;
    Result m_moveOutcome;
    QTimer m_moveLimit;
    int m_slot = 0;
};
