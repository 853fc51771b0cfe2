#include "Sequencer.h"

#include "Controller.h"
#include "StepTexts.h"
#include "rules/NameRules.h"
#include "text/Printable.h"

using Kind = StepOutcome::Kind;
using protocol::ReplyKind;

StepOutcome Sequencer::goTo(int slot) {
    const Controller::Publication publication(m_controller);
    if (!connected())
        return refusal();
    if (slot < 1 || slot > protocol::FilterCount)
        return StepOutcome::failure(
            Kind::InvalidValue,
            QStringLiteral("Slot %1 is not one of 1 to %2.").arg(slot).arg(protocol::FilterCount));
    if (const StepOutcome refused = refusal(); !refused.ok())
        return refused;
    return askMove(Ask::GoTo, slot);
}

StepOutcome Sequencer::next() {
    const Controller::Publication publication(m_controller);
    if (const StepOutcome refused = refusal(); !refused.ok())
        return refused;
    return askMove(Ask::Next, 0);
}

StepOutcome Sequencer::back() {
    const Controller::Publication publication(m_controller);
    if (const StepOutcome refused = refusal(); !refused.ok())
        return refused;
    return askMove(Ask::Back, 0);
}

StepOutcome Sequencer::home() {
    const Controller::Publication publication(m_controller);
    if (const StepOutcome refused = refusal(); !refused.ok())
        return refused;
    return askMove(Ask::Home, 0);
}

// Sent now, or kept to go once what the wheel is busy with is over; a later ask replaces it.
StepOutcome Sequencer::askMove(Ask ask, int slot) {
    if (mayMoveNow() && !m_pending)
        return sendMove(ask, slot);
    m_pending = Pending{ask, slot, !m_storeWaiting && !m_storeRunning};
    m_pendingLimit.start(limits().move);
    if (!m_askWhileWaiting.isActive())
        m_askWhileWaiting.start();
    set(m_model.moveOutcome, {});
    updateMoving();
    return {};
}

StepOutcome Sequencer::sendMove(Ask ask, int slot) {
    return run([&] {
        switch (ask) {
        case Ask::GoTo:
            m_controller.moveTo(slot);
            break;
        case Ask::Next:
            m_controller.stepForward();
            break;
        case Ask::Back:
            m_controller.stepBack();
            break;
        case Ask::Home:
            m_controller.homeWheel();
            break;
        }
    });
}

bool Sequencer::mayMoveNow() const {
    return connected() && !connecting() && !m_underWay && !m_storeRunning && !m_storeWaiting &&
           m_doubt.ok() && !m_recheckLimit.isActive();
}

// What waits goes once the wheel is free: the move asked, or the store of names, in the order
// they were asked. Called at the end of every event, before its change is told.
void Sequencer::goOn() {
    if (!connected() || connecting() || !m_doubt.ok() || m_underWay || m_storeRunning ||
        m_recheckLimit.isActive())
        return;
    if (m_pending && (m_pending->beforeStore || !m_storeWaiting)) {
        const Pending next = *std::exchange(m_pending, std::nullopt);
        m_pendingLimit.stop();
        if (const StepOutcome sent = sendMove(next.ask, next.slot); !sent.ok())
            endMove(sent);
        updateMoving();
        return;
    }
    if (m_storeWaiting)
        startStore(*std::exchange(m_storeWaiting, std::nullopt));
}

void Sequencer::endPending(const StepOutcome& outcome) {
    if (!m_pending)
        return;
    m_pending.reset();
    m_pendingLimit.stop();
    set(m_model.moveOutcome, outcome);
    emit notice(Severity::Error, outcome.text);
    updateMoving();
}

void Sequencer::updateMoving() {
    set(m_model.moving, m_underWay || m_pending.has_value());
}

// Every move written is followed, whoever asked for it; the conversation with the wheel
// follows each to its own end, and the last one asked ends moving.
void Sequencer::moveSent(int move, int target) {
    m_lastMove = move;
    m_underWay = true;
    m_failureJustReported = false;
    set(m_model.moveOutcome, {});
    updateMoving();
    // A key pressed at the window during a store: the store does not go back over it.
    if (m_storeRunning && !m_controller.runningUnattended() && target != 0)
        m_returnTo = 0;
}

void Sequencer::moveSettled(int move, int slot) {
    if (!m_underWay || move != m_lastMove)
        return;
    set(m_model.slot, slot);
    settle();
}

// A move asked before the last one that fails is said, and the last one is still followed.
void Sequencer::moveFailed(int move, const QString& reason, int slot, bool unanswered) {
    if (!m_underWay)
        return;
    if (move != m_lastMove) {
        emit notice(Severity::Warning, reason);
        return;
    }
    if (slot > 0)
        set(m_model.slot, slot);
    m_failureJustReported = slot > 0;
    endMove(StepOutcome::failed(reason), unanswered);
    // A wheel that stands still has a slot: it is asked at once rather than at the next poll.
    if (slot == 0 && m_served && connected())
        run([this] { m_controller.askPosition(); });
}

// Answers to the sequencer's own questions: the identity, while connecting or asking again. A
// "!" that may end a move is checked against the wheel's position at once while the wheel is
// served; the window alone waits for the next poll, as it always has.
void Sequencer::replyTaken(const Reply& reply) {
    const ReplyKind kind = reply.frame.kind;
    if (kind == ReplyKind::CommandDone && reply.endsMove() && m_underWay && m_served)
        run([this] { m_controller.askPosition(); });
    if (reply.answers == Awaits::Identity && m_recheckIdentity && !m_recheckNames) {
        m_recheckIdentity = false;
        m_recheckPosition = true;
        if (kind != ReplyKind::Identity) // the letter arms the position poll; nothing else does
            run([this] { m_controller.askPosition(); });
    }
    if (reply.answers != Awaits::Identity || m_model.step != ConnectStep::ReadingIdentity)
        return;
    if (kind == ReplyKind::Identity)
        m_identityIn = true; // the letter is followed by a position poll, whose answer ends it
    else if (kind == ReplyKind::NoIdentity)
        endConnecting({});
    else if (kind == ReplyKind::Error)
        endIdentityStep(QStringLiteral("The wheel answered the identity request with the error "
                                       "\"%1\": no filter set's focus offsets are served.")
                            .arg(printable(reply.frame.text.trimmed())));
}

// A report of the slot ends what a failed move left to say: the wheel is where it says. The
// report in which a failure was found is not one that ends it.
void Sequencer::positionReported(int slot) {
    set(m_model.slot, slot);
    if (!m_doubt.ok())
        broughtBack();
    if (!m_underWay && !std::exchange(m_failureJustReported, false))
        set(m_model.moveOutcome, {});
    if (m_model.step == ConnectStep::ReadingIdentity && m_identityIn)
        endConnecting({});
    if (m_recheckPosition && !m_recheckNames && !m_recheckIdentity)
        endRecheck();
    else if (!m_model.rechecking.ok() && !m_recheckLimit.isActive())
        recheck(m_recheckWhy); // the wheel answers again after a recheck it did not finish
}

// The slot is told with the name the wheel holds there: when the names are read next, once
// they are in.
void Sequencer::settle() {
    m_underWay = false;
    updateMoving();
    m_slotNoticeDue = true;
    if (m_model.step != ConnectStep::Homing && !m_readNamesWhenSettled)
        tellSlot();
    if (std::exchange(m_returning, false))
        endStoring({Kind::Ok, 0, m_storeNote});
    if (m_model.step == ConnectStep::Homing || m_readNamesWhenSettled) {
        m_readNamesWhenSettled = false;
        if (m_model.step == ConnectStep::Homing)
            set(m_model.step, ConnectStep::ReadingNames);
        // Once the reply that brought the position is handled.
        later([this] { readNamesAfterMove(); });
    }
}

void Sequencer::tellSlot() {
    if (!std::exchange(m_slotNoticeDue, false) || m_model.slot < 1)
        return;
    emit notice(Severity::Information,
                QStringLiteral("At slot %1 (%2).")
                    .arg(m_model.slot)
                    .arg(namerules::shown(m_model.names.value(m_model.slot - 1))));
}

// A move that waits goes all the same, and so does a store that waits for this move. The user
// of a connect asked for no move: its home move's failure is told as the connect's.
void Sequencer::endMove(const StepOutcome& outcome, bool unanswered) {
    m_underWay = false;
    m_readNamesWhenSettled = false;
    set(m_model.moveOutcome, outcome);
    updateMoving();
    if (connecting())
        endConnecting(unanswered ? homeUnanswered() : outcome);
    else
        emit notice(Severity::Error, outcome.text);
    if (m_storeRunning)
        endStoring(outcome);
}

StepOutcome Sequencer::homeUnanswered() const {
    return StepOutcome::failed(
        QStringLiteral("The wheel did not answer the connect's home move: it reported neither "
                       "the end of the move within %1 s nor where it is.")
            .arg(double(m_controller.line().moveLimit().count()) / 1000.0));
}

void Sequencer::resetMoves() {
    m_underWay = false;
    m_readNamesWhenSettled = false;
    m_pending.reset();
    m_pendingLimit.stop();
    m_storeWaiting.reset();
    updateMoving();
}
