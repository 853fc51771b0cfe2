#pragma once

#include "control/Toolkit.h"

#include <functional>

// The boxes of a program that nobody watches: each is answered at once as a user who
// clicked OK, or Yes, would have answered it, and an input box as cancelled. What a box
// said reaches the log through the wheel's face, which sees every box shown.
class UnattendedToolkit : public Toolkit {
public:
    explicit UnattendedToolkit(std::function<void()> endProgram)
        : m_endProgram(std::move(endProgram)) {}

    void messageBox(const QString&) override {}
    int yesNoBox(const QString&) override { return AnswerYes; }
    QString inputBox(const QString&, const QString&) override { return {}; }
    void beep() override {}
    void reportError(int, const QString&) override {}
    void endProgram() override { m_endProgram(); }

private:
    std::function<void()> m_endProgram;
};
