#pragma once

#include <QString>

// The modal boxes and program-level operations the controller needs from the window
// toolkit. The window supplies the real one; tests supply a scripted one.
class Toolkit {
public:
    static constexpr int AnswerYes = 6;
    static constexpr int AnswerNo = 7;

    virtual ~Toolkit() = default;

    // Boxes carry the application title; a carriage return in a prompt starts a new line.
    virtual void messageBox(const QString& prompt) = 0;
    virtual int yesNoBox(const QString& prompt) = 0;
    // The typed text on OK, "" on Cancel.
    virtual QString inputBox(const QString& prompt, const QString& title) = 0;
    virtual void beep() = 0;
    // The box of an error that no handler catches: its number and description.
    virtual void reportError(int number, const QString& description) = 0;
    virtual void endProgram() = 0;
};
