#include "Controller.h"

// By whole characters, so that a character of two UTF-16 units is never shown by halves.
QString spaceLetters(const QString& text) {
    const QList<uint> characters = text.toUcs4();
    QString spaced;
    for (int p = 0; p < 8; ++p) {
        if (p < characters.size())
            spaced += QString::fromUcs4(reinterpret_cast<const char32_t*>(&characters[p]), 1);
        spaced += u' ';
    }
    return spaced;
}

void Controller::flashDisplay() {
    setBusyPointer(true);
    m_s.savedDisplay = m_panel.displayText;
    m_tmrFlash.start();
    markWheelChanged();
}

// Leaves the pointer alone: the reply that ends a wait gives it back separately.
void Controller::endFlashDisplay() {
    if (m_tmrFlash.isActive())
        markWheelChanged();
    m_tmrFlash.stop();
    setDisplay(m_s.savedDisplay);
}

// The phase carries over from one flash to the next, so a new flash may start on either.
void Controller::tmrFlashTimer() {
    const Publication publication(*this);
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
