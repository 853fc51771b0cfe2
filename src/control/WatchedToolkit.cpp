/*
 * Routes each box call one of two ways. While an unattended record is set, the text is stored
 * there and a fixed answer returns at once; otherwise the box is counted as open and passed to the
 * wrapped toolkit, with messages and errors told to the observer first.
 */
#include "WatchedToolkit.h"

// Counts a box as open for as long as the call that shows it has not returned; boxes nest
// when a tick or a reply opens one while another is open.
class WatchedToolkit::OpenBox {
public:
    explicit OpenBox(WatchedToolkit& boxes) : m_boxes(boxes) {
        // Only 0 to 1 notifies; a nested box taking the count from 1 to 2 stays silent.
        if (++m_boxes.m_open == 1)
            m_boxes.openChanged();
    }
    ~OpenBox() {
        // Lowered before the callback, so boxOpen() is already false when the last box's closing
        // is told.
        if (--m_boxes.m_open == 0)
            m_boxes.openChanged();
    }
    // A copy would lower the count twice for one raise.
    OpenBox(const OpenBox&) = delete;
    OpenBox& operator=(const OpenBox&) = delete;

private:
    WatchedToolkit& m_boxes;
};

void WatchedToolkit::openChanged() const {
    if (m_onOpenChanged)
        m_onOpenChanged();
}

void WatchedToolkit::observe(Shown kind, const QString& text) const {
    if (m_observer)
        m_observer(kind, text);
}

void WatchedToolkit::messageBox(const QString& prompt) {
    if (m_unattended) {
        m_unattended->messages.append(prompt);
        return;
    }
    observe(Shown::Message, prompt);
    const OpenBox open(*this);
    m_shown.messageBox(prompt);
}

int WatchedToolkit::yesNoBox(const QString& prompt) {
    if (m_unattended) {
        m_unattended->messages.append(prompt);
        return AnswerYes;
    }
    observe(Shown::Message, prompt);
    const OpenBox open(*this);
    return m_shown.yesNoBox(prompt);
}

QString WatchedToolkit::inputBox(const QString& prompt, const QString& title) {
    if (m_unattended) {
        m_unattended->messages.append(prompt);
        return {};
    }
    // No observer call here: Shown has no kind for input prompts.
    const OpenBox open(*this);
    return m_shown.inputBox(prompt, title);
}

void WatchedToolkit::reportError(int number, const QString& description) {
    if (m_unattended) {
        m_unattended->errors.append({number, description});
        return;
    }
    observe(Shown::Error, QStringLiteral("Error %1: %2").arg(number).arg(description));
    const OpenBox open(*this);
    m_shown.reportError(number, description);
}
