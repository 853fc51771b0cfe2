#include "Controller.h"

QString spaceLetters(const QString& text) {
    QString spaced;
    for (int p = 0; p < 8; ++p) {
        if (p < text.size())
            spaced += text.at(p);
        spaced += u' ';
    }
    return spaced;
}

void Controller::flashDisplay() {
    setBusyPointer(true);
    m_s.savedDisplay = m_panel.displayText;
    m_tmrFlash.start();
}

// Leaves the pointer alone: the reply that ends a wait gives it back separately.
void Controller::endFlashDisplay() {
    m_tmrFlash.stop();
    setDisplay(m_s.savedDisplay);
}

// The phase carries over from one flash to the next, so a new flash may start on either.
void Controller::tmrFlashTimer() {
    const PanelUpdate update(*this);
    if (m_ended)
        return;
    if (m_s.flashOn) {
        setDisplay(QString());
        m_s.flashOn = false;
    } else {
        setDisplay(m_s.savedDisplay);
        m_s.flashOn = true;
    }
}
