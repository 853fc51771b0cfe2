#include "Controller.h"

// One poll per arming: arming again before the tick sends no second command.
void Controller::getFilter() {
    if (!m_tmrGetFilter.isActive())
        m_tmrGetFilter.start();
}

// While the name block is due the question goes out all the same: the wheel answers in the
// order it is asked, so its digit comes after the block, whose 40 characters keep the two apart.
void Controller::tmrGetFilterTimer() {
    const Publication publication(*this);
    if (m_ended)
        return;
    m_tmrGetFilter.stop();
    probe();
}

void Controller::probe() {
    tick([this] { send(QString::fromLatin1(protocol::cmdQueryFilter)); });
}

// Something heard during the last period: probe again. A whole silent period: warn, and
// probe all the same, so that one answer lost on the line does not leave the warning up
// until the user acts.
void Controller::tmrCheckLinkTimer() {
    const Publication publication(*this);
    if (m_ended)
        return;
    if (m_s.linkActive)
        m_s.linkActive = false;
    else
        setWarningVisible(true);
    probe();
}

// No move is left whose end may still come: the flash and the hourglass stop, and the
// position is asked for (the conversation wants it as well).
void Controller::lineMoveOverdue() {
    const Publication publication(*this);
    if (m_ended || m_line.movesTurning() > 0)
        return;
    if (m_tmrFlash.isActive())
        endFlashDisplay();
    setBusyPointer(false);
}

void Controller::linePositionWanted() {
    if (!m_ended && m_linkShownConnected)
        getFilter();
}

// The device went away under the open port: warn at once instead of a whole watchdog period
// later. Nothing else changes; what the timers send meanwhile fails without a box of its
// own, and the user's next command reports the missing device once, also a command whose
// box was open when the device went.
void Controller::commDeviceLost() {
    const Publication publication(*this);
    if (m_ended)
        return;
    m_deviceLostQuiet = true;
    setWarningVisible(true);
    markWheelChanged();
    endNameRead(QStringLiteral("The device went away before the wheel sent its filter names."));
    m_sequencer.deviceLost();
    m_line.reset(QStringLiteral("The device went away before the move ended."));
}

// The wheel gone quiet is asked to take commands again, and where it is, without being moved.
void Controller::bringBack() {
    m_line.forgetQuestions();
    send(QString::fromLatin1(protocol::cmdSerialMode));
    send(QString::fromLatin1(protocol::cmdQueryFilter));
}

void Controller::lineSilent() {
    const Publication publication(*this);
    if (!m_ended)
        m_sequencer.silent();
}

// The conversation settles and fails moves from its own timer too: each is an event.
void Controller::lineMoveSettled(int move, int slot) {
    const Publication publication(*this);
    m_sequencer.moveSettled(move, slot);
}

void Controller::lineMoveFailed(int move, const QString& reason, int slot, bool unanswered) {
    const Publication publication(*this);
    m_sequencer.moveFailed(move, reason, slot, unanswered);
}
