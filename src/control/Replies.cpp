#include "Controller.h"
#include "Toolkit.h"
#include "link/SerialLink.h"
#include "text/Printable.h"

// One receive event is one reply: the text is taken as it comes, without framing.
void Controller::commOnComm() {
    const PanelUpdate update(*this);
    if (m_ended || m_comm.commEvent() != SerialLink::EventReceive)
        return;
    handleReply(m_comm.input());
}

void Controller::handleReply(const QString& text) {
    m_s.linkActive = true;
    setWarningVisible(false);
    m_s.replyText = text;
    m_panel.replyText = m_s.replyText;
    changed();
    if (m_s.readingFilterData)
        takeNameBlock();
    else if (!actOnReply())
        return;
    commonTail();
}

void Controller::takeNameBlock() {
    m_nameReadLimit.stop();
    m_s.filterData = m_s.replyText;
    m_s.filterNames = protocol::splitNameBlock(m_s.filterData);
    m_comm.setRThreshold(1);
    m_s.readingFilterData = false;
    setFilterMenu();
    getFilter();
    emit namesTaken();
}

// Reading mode ends without a block: the threshold is 1 again, what came is handled as a
// reply, and the read's waiter hears why. A read that a connect, disconnect or port change
// ends leaves what came in the buffer, for the next receive event.
void Controller::endNameRead(const QString& reason, const QString& came) {
    if (!m_s.readingFilterData)
        return;
    m_nameReadLimit.stop();
    m_comm.setRThreshold(1);
    m_s.readingFilterData = false;
    if (!came.isEmpty())
        handleReply(came);
    emit nameReadFailed(reason);
}

// Fewer than 40 characters came: an error reply, a short block, or nothing. What came is a
// reply like any other (an error shows on the display), not names.
void Controller::nameReadTimedOut() {
    const PanelUpdate update(*this);
    if (m_ended || !m_s.readingFilterData)
        return;
    const QString came = m_comm.input();
    QString reason = QStringLiteral("The wheel did not send its filter names within %1 s")
                         .arg(m_nameReadLimit.interval() / 1000.0);
    reason += came.isEmpty() ? QStringLiteral(".")
                             : QStringLiteral("; instead it sent \"%1\".")
                                   .arg(printable(came.left(protocol::NameBlockLength)));
    endNameRead(reason, came);
}

// Returns false for the replies that skip the common tail ("ER" and "EN").
bool Controller::actOnReply() {
    const QString& reply = m_s.replyText;
    const protocol::ReplyKind kind = protocol::classifyReply(reply);
    emit replyTaken(kind);
    switch (kind) {
    case protocol::ReplyKind::MoveDone:
        endFlashDisplay();
        getFilter();
        break;
    case protocol::ReplyKind::CommandDone:
        endFlashDisplay();
        break;
    case protocol::ReplyKind::Position: {
        m_s.filterNumber = qint16(protocol::replyPosition(reply));
        setDisplay(spaceLetters(m_s.filterNames[m_s.filterNumber - 1]));
        emit positionReported(m_s.filterNumber);
        break;
    }
    case protocol::ReplyKind::Identity:
        takeIdentity(protocol::replyIdentity(reply));
        break;
    case protocol::ReplyKind::Error:
        endFlashDisplay();
        setDisplay(QStringLiteral("ERROR") + protocol::errorCode(reply));
        m_toolkit.beep();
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
    endFlashDisplay();
    setFilterMenu();
    getFilter();
}

void Controller::commonTail() {
    m_s.connected = true;
    setBusyPointer(false);
}
