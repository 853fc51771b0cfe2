#include "Controller.h"
#include "Toolkit.h"
#include "link/SerialLink.h"
#include "text/Printable.h"

// What a receive event brings is cut into the wheel's replies, each matched to what it
// answers, and each is handled in turn as the panel has always handled a reply. The beginning
// of a reply waits for the rest, for the completion time at most.
void Controller::commOnComm() {
    const Publication publication(*this);
    if (m_ended || m_comm.commEvent() != SerialLink::EventReceive)
        return;
    const QString arrived = m_comm.input();
    if (arrived.isEmpty()) {
        handleReply(Reply{}); // an event that found the buffer empty
        return;
    }
    heard();
    handleReplies(m_line.take(arrived));
}

// What the device holds is taken first: it may be the rest of the reply.
void Controller::commCompletion() {
    const Publication publication(*this);
    if (m_ended)
        return;
    m_comm.readWaiting();
    if (const QString arrived = m_comm.input(); !arrived.isEmpty()) {
        heard();
        handleReplies(m_line.take(arrived));
        return;
    }
    handleReplies(m_line.complete());
}

// Anything heard, a reply or its beginning, tells that the wheel answers.
void Controller::heard() {
    m_s.linkActive = true;
    setWarningVisible(false);
}

void Controller::handleReplies(const QList<Reply>& replies) {
    for (const Reply& reply : replies) {
        if (m_ended)
            return;
        handleReply(reply);
    }
}

void Controller::handleReply(const Reply& reply) {
    heard();
    m_s.replyText = reply.frame.text;
    m_panel.replyText = m_s.replyText;
    changed();
    if (reply.frame.nameBlock) {
        emit replyTaken(reply);
        m_sequencer.replyTaken(reply);
        takeNameBlock();
    } else if (!actOnReply(reply)) {
        return;
    }
    commonTail();
}

// A read asked again meanwhile waits for a block of its own, within the read limit again.
void Controller::takeNameBlock() {
    m_nameReadLimit.stop();
    m_s.filterData = m_s.replyText;
    m_s.filterNames = protocol::splitNameBlock(m_s.filterData);
    m_s.readingFilterData = m_line.namesAwaited();
    if (m_s.readingFilterData)
        m_nameReadLimit.start();
    setFilterMenu();
    getFilter();
    m_sequencer.namesTaken(QStringList(m_s.filterNames.begin(), m_s.filterNames.end()));
}

// Reading mode ends without a block; the read's waiter hears why. What came and is not yet a
// whole reply stays, for the next arrival or the completion time.
void Controller::endNameRead(const QString& reason) {
    if (!m_s.readingFilterData)
        return;
    m_line.abandonNameRead();
    finishNameRead(reason);
}

void Controller::finishNameRead(const QString& reason) {
    m_nameReadLimit.stop();
    m_s.readingFilterData = false;
    emit nameReadFailed(reason);
    m_sequencer.nameReadFailed(reason);
}

// The block did not come: an error, a short block or nothing came instead.
void Controller::nameReadTimedOut() {
    const Publication publication(*this);
    if (m_ended || !m_s.readingFilterData)
        return;
    m_comm.readWaiting();
    if (const QString arrived = m_comm.input(); !arrived.isEmpty()) {
        heard();
        handleReplies(m_line.take(arrived));
    }
    // The read's time is up: what is held is taken as it is (a refusal ends the read too).
    if (m_s.readingFilterData)
        handleReplies(m_line.complete());
    if (!m_s.readingFilterData)
        return;
    const QString came = m_line.abandonNameRead();
    QString reason = QStringLiteral("The wheel did not send its filter names within %1 s")
                         .arg(m_nameReadLimit.interval() / 1000.0);
    reason += came.isEmpty() ? QStringLiteral(".")
                             : QStringLiteral("; instead it sent \"%1\".")
                                   .arg(printable(came.left(protocol::NameBlockLength)));
    finishNameRead(reason);
}

// Returns false for the replies that skip the common tail ("ER" and "EN"). A digit or a letter
// that answers no question is heard, but is not taken for the position or the identity: it is
// noise, or an answer too late to tell which question it was.
bool Controller::actOnReply(const Reply& reply) {
    const QString& text = reply.frame.text;
    emit replyTaken(reply);
    m_sequencer.replyTaken(reply);
    switch (reply.frame.kind) {
    case protocol::ReplyKind::MoveDone:
        endFlashDisplay();
        getFilter();
        break;
    case protocol::ReplyKind::CommandDone:
        // A command that needs no answer answered all the same: no move has ended.
        if (!reply.answers)
            endFlashDisplay();
        break;
    case protocol::ReplyKind::Position: {
        if (reply.stray())
            break;
        m_s.filterNumber = qint16(protocol::replyPosition(text));
        setDisplay(spaceLetters(m_s.filterNames[m_s.filterNumber - 1]));
        m_sequencer.positionReported(m_s.filterNumber);
        break;
    }
    case protocol::ReplyKind::Identity:
        if (!reply.stray())
            takeIdentity(protocol::replyIdentity(text));
        break;
    case protocol::ReplyKind::Error:
        endFlashDisplay();
        setDisplay(QStringLiteral("ERROR") + protocol::errorCode(text));
        m_toolkit.beep();
        if (reply.answers == Awaits::Names && m_s.readingFilterData)
            endNameRead(QStringLiteral("The wheel refused to send its filter names: \"%1\".")
                            .arg(printable(text.trimmed())));
        return false;
    case protocol::ReplyKind::NoIdentity:
        return false;
    case protocol::ReplyKind::Other:
        break;
    }
    return true;
}

void Controller::takeIdentity(const QString& letter) {
    m_s.wheelId = letter;
    markWheelChanged();
    endFlashDisplay();
    setFilterMenu();
    getFilter();
}

void Controller::commonTail() {
    m_s.connected = true;
    setBusyPointer(false);
}
