#pragma once

#include "Toolkit.h"

#include <QList>
#include <QStringList>
#include <functional>
#include <utility>

// The toolkit as the controller sees it, with what those who drive the controller from
// elsewhere than the window (the wheel's face and the network devices on it) need:
// - whether one of the panel's modal boxes is open, waiting for its user;
// - operations run unattended, with no box shown: a message box counts as answered with OK,
//   a Yes/No box as Yes, an input box as Cancel, and an error box's number and text are
//   handed back instead of shown. A request from elsewhere must never wait for a user at the
//   screen;
// - a look at every box that is shown, for those who tell their own users what the panel's
//   user was told.
class WatchedToolkit : public Toolkit {
public:
    struct Error {
        int number = 0;
        QString description;
    };
    struct Unattended {
        QStringList messages; // boxes that were answered without being shown
        QList<Error> errors;  // every error box
    };
    enum class Shown { Message, Error };
    using Observer = std::function<void(Shown kind, const QString& text)>;

    explicit WatchedToolkit(Toolkit& shown) : m_shown(shown) {}

    bool boxOpen() const { return m_open > 0; }
    // Boxes are answered without being shown (unattended is running).
    bool answeringUnattended() const { return m_unattended != nullptr; }
    void setObserver(Observer observer) { m_observer = std::move(observer); }
    // Called when the first box opens and when the last one has closed: what was refused while
    // one was open may be asked again.
    void setOnOpenChanged(std::function<void()> onOpenChanged) {
        m_onOpenChanged = std::move(onOpenChanged);
    }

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
    void observe(Shown kind, const QString& text) const;
    void openChanged() const;

    Toolkit& m_shown;
    int m_open = 0;
    Unattended* m_unattended = nullptr;
    Observer m_observer;
    std::function<void()> m_onOpenChanged;
};
