#include "WatchedToolkit.h"

// Counts a box as open for as long as the call that shows it has not returned; boxes nest
// when a tick or a reply opens one while another is open.
class WatchedToolkit::OpenBox {
public:
    explicit OpenBox(int& open) : m_open(open) { ++m_open; }
    ~OpenBox() { --m_open; }
    OpenBox(const OpenBox&) = delete;
    OpenBox& operator=(const OpenBox&) = delete;

private:
    int& m_open;
};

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
    const OpenBox open(m_open);
    m_shown.messageBox(prompt);
}

int WatchedToolkit::yesNoBox(const QString& prompt) {
    if (m_unattended) {
        m_unattended->messages.append(prompt);
        return AnswerYes;
    }
    observe(Shown::Message, prompt);
    const OpenBox open(m_open);
    return m_shown.yesNoBox(prompt);
}

QString WatchedToolkit::inputBox(const QString& prompt, const QString& title) {
    if (m_unattended) {
        m_unattended->messages.append(prompt);
        return {};
    }
    const OpenBox open(m_open);
    return m_shown.inputBox(prompt, title);
}

void WatchedToolkit::reportError(int number, const QString& description) {
    if (m_unattended) {
        m_unattended->errors.append({number, description});
        return;
    }
    observe(Shown::Error, QStringLiteral("Error %1: %2").arg(number).arg(description));
    const OpenBox open(m_open);
    m_shown.reportError(number, description);
}
