#include "Controller.h"
#include "Toolkit.h"

void Controller::mnuFilterClick(int filterNumber) {
    const Publication publication(*this);
    if (!beginMenuIntent(filterMenuItem(filterNumber)))
        return;
    moveTo(filterNumber);
}

// NEXT and BACK count from the number they last asked for, before the wheel confirms it.
void Controller::cmdNextClick() {
    const Publication publication(*this);
    if (!beginIntent() || notConnectedMessage())
        return;
    stepForward();
}

void Controller::stepForward() {
    m_s.filterNumber = m_s.filterNumber >= 5 ? 1 : m_s.filterNumber + 1;
    moveTo(m_s.filterNumber);
}

void Controller::cmdBackClick() {
    const Publication publication(*this);
    if (!beginIntent() || notConnectedMessage())
        return;
    stepBack();
}

void Controller::stepBack() {
    m_s.filterNumber = m_s.filterNumber <= 1 ? 5 : m_s.filterNumber - 1;
    moveTo(m_s.filterNumber);
}

// The display flashes for a move that went out: one that could not be written would flash
// until some unrelated reply ended it.
void Controller::moveTo(int filterNumber) {
    if (sendMotion(protocol::gotoCommand(filterNumber)))
        flashDisplay();
}

bool Controller::sendMotion(const QString& command) {
    if (!send(command))
        return false;
    const bool home = command == QLatin1String(protocol::cmdHome);
    m_sequencer.moveSent(m_line.lastMove(), home ? 0 : command.back().digitValue());
    return true;
}

void Controller::cmdHomeClick() {
    const Publication publication(*this);
    if (!beginIntent() || notConnectedMessage())
        return;
    homeWheel();
}

void Controller::mnuHomeClick() {
    const Publication publication(*this);
    if (!beginMenuIntent(MenuItem::Home) || notConnectedMessage())
        return;
    homeWheel();
}

// The spaced HOME text is written before the flash saves the display, so a flash that is
// already on never leaves a blank display behind.
void Controller::homeWheel() {
    if (!m_s.connected || !sendMotion(QString::fromLatin1(protocol::cmdHome)))
        return;
    setDisplay(spaceLetters(QStringLiteral(" HOME")));
    flashDisplay();
}
