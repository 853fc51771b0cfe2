#pragma once

#include "Toolkit.h"

#include <QStringList>
#include <utility>

// The toolkit as the controller sees it, with two things more for those who drive the
// controller from elsewhere than the window (the network device):
// - whether one of the panel's modal boxes is open, waiting for its user;
// - operations run unattended, with no box shown: a message box counts as answered with OK,
//   a Yes/No box as No, an input box as Cancel, and an error box's text is handed back
//   instead of shown. A request from elsewhere must never wait for a user at the screen.
class WatchedToolkit : public Toolkit {
public:
    struct Unattended {
        QStringList messages; // boxes that were answered without being shown
        QStringList errors;   // "Error n: description" of every error box
    };

    explicit WatchedToolkit(Toolkit& shown) : m_shown(shown) {}

    bool boxOpen() const { return m_open > 0; }

    template <typename Call> Unattended unattended(Call&& call) {
        Unattended taken;
        Unattended* outer = std::exchange(m_unattended, &taken);
        std::forward<Call>(call)();
        m_unattended = outer;
        return taken;
    }

    void messageBox(const QString& prompt) override;
    int yesNoBox(const QString& prompt) override;
    QString inputBox(const QString& prompt, const QString& title) override;
    void beep() override { m_shown.beep(); }
    void reportError(int number, const QString& description) override;
    void endProgram() override { m_shown.endProgram(); }

private:
    class OpenBox;

    Toolkit& m_shown;
    int m_open = 0;
    Unattended* m_unattended = nullptr;
};
