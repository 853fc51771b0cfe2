/*
 * Answers modal boxes from queues: each box is recorded, runs the next queued action if there is
 * one, and only then takes its answer.
 */
#include "ScriptedToolkit.h"

#include <QTest>

void ScriptedToolkit::open(Kind kind, const QString& prompt, const QString& title) {
    m_boxes.append({kind, prompt, title});
    // Dequeued before it runs, so a box opened by the action takes the following action, not this
    // one again.
    if (!m_during.isEmpty())
        m_during.dequeue()();
}

void ScriptedToolkit::messageBox(const QString& prompt) {
    open(Kind::Message, prompt);
}

int ScriptedToolkit::yesNoBox(const QString& prompt) {
    open(Kind::YesNo, prompt);
    // Checked after open(), so the action may still supply the answer. One of the wrong type stays
    // queued and keeps allAnswersUsed() false.
    if (m_answers.isEmpty() || !std::holds_alternative<int>(m_answers.head())) {
        QTest::qFail(qPrintable(QStringLiteral("unscripted Yes/No box: ") + prompt), __FILE__,
                     __LINE__);
        return AnswerNo;
    }
    return std::get<int>(m_answers.dequeue());
}

QString ScriptedToolkit::inputBox(const QString& prompt, const QString& title) {
    open(Kind::Input, prompt, title);
    if (m_answers.isEmpty() || !std::holds_alternative<QString>(m_answers.head())) {
        QTest::qFail(qPrintable(QStringLiteral("unscripted input box: ") + prompt), __FILE__,
                     __LINE__);
        return QString();
    }
    return std::get<QString>(m_answers.dequeue());
}

void ScriptedToolkit::reportError(int number, const QString& description) {
    open(Kind::Error, QString::number(number) + u' ' + description);
}

QStringList ScriptedToolkit::prompts() const {
    QStringList list;
    for (const Box& box : m_boxes)
        list.append(box.prompt);
    return list;
}

// The atEnd() callback survives this.
void ScriptedToolkit::clear() {
    m_answers.clear();
    m_during.clear();
    m_boxes.clear();
    m_beeps = 0;
    m_endCalls = 0;
}
