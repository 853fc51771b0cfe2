#pragma once

#include "RefusalLog.h"
#include "face/FilterWheel.h"

#include <QTimer>
#include <chrono>

class Controller;
class FocusOffsets;
class SavedConfig;
class WatchedToolkit;
struct Reply;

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
    static constexpr std::chrono::milliseconds IdentityLimit{3000};

    ControllerWheel(Controller& controller, WatchedToolkit& boxes, QObject* parent = nullptr);

    // Each move's own limit, which the conversation with the wheel keeps.
    void setMoveLimit(std::chrono::milliseconds limit);
    // Where the focus offsets and the device's saved choices are kept: files of the program's
    // state, which the program owns; none kept without.
    void keepOffsetsIn(FocusOffsets* file);
    void keepChoicesIn(SavedConfig* file);

    State state() const override;
    Offsets offsetsOf(const QString& identity) override;
    Result storeOffsets(const QString& identity, const Offsets& offsets,
                        const std::optional<Offsets>& shown = std::nullopt) override;
    QString offsetsKept() const override;
    QString offsetsProblem() const override;
    QString saveChoices(const Choices& choices) override;
    std::optional<Choices> savedChoices(QString* problem) const override;
    QString choicesKept() const override;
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
    Result positionProblem() const override;
    Result rechecking() const override { return m_rechecking; }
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

    template <typename Call> Result run(Call&& call, QStringList* told = nullptr);
    Result panelBusy() const;
    Result refusal() const;
    Result openPort();
    Limits limits() const;
    void update();
    void tellTransitions(const State& before, const State& now);
    void refreshOffsets();

    void onMoveSent(int move);
    void onReply(const Reply& reply);
    void onMoveSettled(int move, int slot);
    void onMoveFailed(int move, const QString& reason, int slot);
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
    void endMove(const Result& outcome);
    void resetMoves();
    void readNamesAfterMove();
    void readIdentityAfterNames();
    void endIdentityStep(const QString& warning);
    void endConnecting(const Result& outcome);
    void endStoring(const Result& outcome);
    void namesStored();
    QString heldOtherwise() const;
    void returnAfterStore(int slot);
    void recheck(const QString& why);
    void recheckStep();
    void endRecheck(const QString& failure = {});
    void onTrafficLogStopped();

    Controller& m_controller;
    WatchedToolkit& m_boxes;
    State m_shown;
    FocusOffsets* m_offsetsFile = nullptr;
    SavedConfig* m_choicesFile = nullptr;
    Offsets m_offsets{};  // kept for the filter set in, as last read
    QString m_offsetsFor; // the identity they were read for
    Step m_step = Step::Idle;
    // The connect steps running are this face's: nothing is shown until they are through.
    bool m_ownConnect = false;
    bool m_panelConnect = false; // the steps under way follow a connect made at the panel
    bool m_served = false;
    bool m_namesMissing = false; // connected at the panel, but the wheel's names did not come
    bool m_identityIn = false;   // the letter came; the poll that follows it ends the connect
    Result m_connectOutcome;
    QTimer m_identityLimit;
    // The last move asked while connected: the one whose end ends moving. Moves asked before
    // a disconnect end in the conversation, unfollowed.
    int m_lastMove = 0;
    bool m_slotNoticeDue = false; // "At slot" waits for the names read after the move
    bool m_moving = false;
    // The move's failure was found in the report that said where the wheel is: it stands until
    // the wheel reports again.
    bool m_failureJustReported = false;
    bool m_readNamesWhenSettled = false;
    bool m_storing = false;
    Result m_storeOutcome;
    // A store asked through the face: the names asked, and the slot the wheel goes back to
    // once they have been read back.
    QStringList m_namesAsked;
    int m_returnTo = 0;
    bool m_returning = false;
    QString m_storeNote;
    // Asking the wheel again after its device or link came back: what is still to come.
    Result m_rechecking;
    QString m_recheckWhy;
    bool m_recheckNames = false;
    bool m_recheckIdentity = false;
    bool m_recheckPosition = false;
    QTimer m_recheckLimit;
    Result m_moveOutcome;
    int m_slot = 0;
    QStringList m_names;
    RefusalLog m_refusals;
};
