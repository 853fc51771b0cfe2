#include "Controller.h"
#include "Toolkit.h"
#include "link/CommError.h"
#include "link/SerialLink.h"

void Controller::cmdConnectClick() {
    const Publication publication(*this);
    if (beginIntent())
        connectToggle();
}

void Controller::cmdOnButtonClick() {
    const Publication publication(*this);
    if (beginIntent())
        connectToggle();
}

void Controller::cmdOffButtonClick() {
    const Publication publication(*this);
    if (beginIntent())
        connectToggle();
}

void Controller::mnuConnectClick() {
    const Publication publication(*this);
    if (beginMenuIntent(MenuItem::Connect))
        connectToggle();
}

void Controller::mnuDisconnectClick() {
    const Publication publication(*this);
    if (beginMenuIntent(MenuItem::Disconnect))
        connectToggle();
}

void Controller::connectToggle() {
    if (m_s.connected)
        disconnectSteps();
    else
        connectSteps();
}

// The controls that tell the two link states apart: the label under CONNECT, the lamp, the
// ON/OFF switch and the menu items that need the wheel.
void Controller::showLinkState(bool connected) {
    m_panel.connectCaption = connected ? QStringLiteral("DISCONNECT") : QStringLiteral("CONNECT");
    m_panel.lampRgb = connected ? RgbRed : RgbBlack;
    m_panel.onButtonVisible = connected;
    m_panel.offButtonVisible = !connected;
    m_panel.menus[int(MenuItem::Connect)].enabled = !connected;
    m_panel.menus[int(MenuItem::Disconnect)].enabled = connected;
    setWheelMenusEnabled(connected);
    m_linkShownConnected = connected;
    markWheelChanged();
}

// Counts as connected without waiting for any answer to the mode switch. A port that is not
// open cannot have reached the wheel: that one error is shown and the panel stays as it was.
bool Controller::connectSteps(bool mustReachWheel) {
    endNameRead(QStringLiteral("Connecting again ended the name read."));
    if (!send(QString::fromLatin1(protocol::cmdSerialMode)) &&
        (mustReachWheel || !m_comm.portOpen()))
        return false;
    m_panel.warningVisible = false;
    showLinkState(true);
    m_s.connected = true;
    m_sequencer.connectStepsBegun();
    m_toolkit.messageBox(QStringLiteral("Ready to HOME?  (After HOME completes,") + QChar(13) +
                         QStringLiteral("      press Ctrl-R to READ the filter data.)"));
    homeWheel();
    m_tmrCheckLink.start();
    m_sequencer.connectStepsDone();
    return true;
}

// Also ends a flash that is still on, so a dropped move does not leave the panel blinking
// under an hourglass; an armed position poll still goes out.
void Controller::disconnectSteps() {
    endNameRead(QStringLiteral("Disconnecting ended the name read."));
    send(QString::fromLatin1(protocol::cmdExitSerialMode));
    m_tmrCheckLink.stop();
    m_tmrFlash.stop();
    m_panel.displayText = QStringLiteral("  VEK");
    m_panel.busyPointer = false;
    showLinkState(false);
    if (m_s.setupMode)
        toggleSetupMode();
    m_panel.renameFiltersVisible = false;
    m_panel.defineFiltersVisible = false;
    m_s.connected = false;
    changed();
    m_sequencer.disconnected();
}

void Controller::mnuExitClick() {
    const Publication publication(*this);
    if (beginMenuIntent(MenuItem::Exit))
        exitSteps();
}

// The wheel must hear "WEXITS", so the program waits (briefly) for it to leave the port.
void Controller::exitSteps() {
    m_s.connected = true;
    connectToggle();
    m_comm.drainOutput(ExitDrainLimit);
    m_tmrCheckLink.stop();
    m_tmrGetFilter.stop();
    m_tmrFlash.stop();
    markWheelChanged();
    m_ended = true;
    m_toolkit.endProgram();
}

void Controller::unload() {
    const Publication publication(*this);
    m_tmrCheckLink.stop();
    m_tmrGetFilter.stop();
    m_tmrFlash.stop();
    m_ended = true;
    try {
        m_comm.setPortOpen(false);
    } catch (const CommError&) {
        // Closing an already failed port has nothing left to release.
    }
}
