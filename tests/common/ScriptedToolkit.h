#pragma once

#include "control/Toolkit.h"

#include <QList>
#include <QQueue>
#include <QString>
#include <functional>
#include <variant>

// Stands in for the modal boxes. Yes/No and input boxes take their answers from a script;
// a box that finds no answer waiting fails the test at once instead of waiting for a user.
// Every box shown is recorded, and code can be run "while" a box is open.
class ScriptedToolkit : public Toolkit {
public:
    enum class Kind { Message, YesNo, Input, Error };
    struct Box {
        Kind kind;
        QString prompt;
        QString title;
    };

    void answerYesNo(int answer) { m_answers.enqueue(answer); }
    void answerInput(const QString& text) { m_answers.enqueue(text); }
    // Runs inside the next box of any kind, as a timer tick or a reply would.
    void whileNextBoxOpen(std::function<void()> action) { m_during.enqueue(std::move(action)); }

    void messageBox(const QString& prompt) override;
    int yesNoBox(const QString& prompt) override;
    QString inputBox(const QString& prompt, const QString& title) override;
    void beep() override { ++m_beeps; }
    void reportError(int number, const QString& description) override;
    void endProgram() override {
        ++m_endCalls;
        if (m_atEnd)
            m_atEnd();
    }
    // Runs when the program is ended, to see what had happened by then.
    void atEnd(std::function<void()> look) { m_atEnd = std::move(look); }

    const QList<Box>& boxes() const { return m_boxes; }
    QStringList prompts() const;
    int beeps() const { return m_beeps; }
    int endCalls() const { return m_endCalls; }
    bool allAnswersUsed() const { return m_answers.isEmpty() && m_during.isEmpty(); }
    void clear();

private:
    void open(Kind kind, const QString& prompt, const QString& title = {});

    QQueue<std::variant<int, QString>> m_answers;
    QQueue<std::function<void()>> m_during;
    QList<Box> m_boxes;
    int m_beeps = 0;
    int m_endCalls = 0;
    std::function<void()> m_atEnd;
};
