#include "Controller.h"
#include "Toolkit.h"
#include "link/SerialLink.h"

// One receive event is one reply: the text is taken as it comes, without framing.
void Controller::commOnComm() {
    const PanelUpdate update(*this);
    if (m_ended || m_comm.commEvent() != SerialLink::EventReceive)
        return;
    m_s.linkActive = true;
    setWarningVisible(false);
    m_s.replyText = m_comm.input();
    m_panel.replyText = m_s.replyText;
    changed();
    if (m_s.readingFilterData)
        takeNameBlock();
    else if (!actOnReply())
        return;
    commonTail();
}

void Controller::takeNameBlock() {
    m_s.filterData = m_s.replyText;
    m_s.filterNames = protocol::splitNameBlock(m_s.filterData);
    m_comm.setRThreshold(1);
    m_s.readingFilterData = false;
    setFilterMenu();
    getFilter();
    emit namesTaken();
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
