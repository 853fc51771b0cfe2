#pragma once

#include "control/Toolkit.h"

#include <QPointer>
#include <QString>
#include <functional>

class QWidget;

// The real modal boxes. They run their own event loop, so timer ticks and received text
// are still handled while one is open; only user input to the window waits.
class QtToolkit : public Toolkit {
public:
    explicit QtToolkit(std::function<void()> endProgram = defaultEnd);

    void setParentWindow(QWidget* window) { m_parent = window; }

    void messageBox(const QString& prompt) override;
    int yesNoBox(const QString& prompt) override;
    QString inputBox(const QString& prompt, const QString& title) override;
    void beep() override;
    void reportError(int number, const QString& description) override;
    void endProgram() override { m_endProgram(); }

    // Starts a program directly, never through a shell; false when it cannot be started.
    static bool startProgram(const QString& path);
    static bool fileExists(const QString& path);
    // A carriage return starts a new line in boxes and labels.
    static QString lines(const QString& text);
    static void defaultEnd();

private:
    QPointer<QWidget> m_parent;
    std::function<void()> m_endProgram;
};
