#include "Controller.h"

// One poll per arming: arming again before the tick sends no second command.
void Controller::getFilter() {
    if (!m_tmrGetFilter.isActive())
        m_tmrGetFilter.start();
}

void Controller::tmrGetFilterTimer() {
    const PanelUpdate update(*this);
    if (m_ended)
        return;
    tick([this] { send(QString::fromLatin1(protocol::cmdQueryFilter)); });
    m_tmrGetFilter.stop();
}

// Something heard during the last period: probe again. A whole silent period: warn, and
// send nothing until the wheel is heard from again.
void Controller::tmrCheckLinkTimer() {
    const PanelUpdate update(*this);
    if (m_ended)
        return;
    if (m_s.linkActive) {
        m_s.linkActive = false;
        tick([this] { send(QString::fromLatin1(protocol::cmdQueryFilter)); });
    } else {
        setWarningVisible(true);
    }
}

// The device went away under the open port: warn at once instead of a whole watchdog period
// later. Nothing else changes; what the timers send meanwhile fails without a box of its
// own, and the user's next command reports the missing device once, also a command whose
// box was open when the device went.
void Controller::commDeviceLost() {
    const PanelUpdate update(*this);
    if (m_ended)
        return;
    m_deviceLostQuiet = true;
    setWarningVisible(true);
    endNameRead(QStringLiteral("The device went away before the wheel sent its filter names."));
    emit deviceLost();
}
