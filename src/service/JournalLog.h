#pragma once

#include "face/FilterWheel.h"

#include <QString>
#include <cstdio>

// The service's log: one line for each change a person would want to read in the morning,
// on standard error, with the priority prefix that the systemd journal reads from a
// service's output ("<3>" an error, "<4>" a warning, "<6>" information, "<7>" the traffic
// log). Texts from outside are written with their control characters escaped, so that every
// entry stays one line.
//
// An INDI driver's standard error goes to its INDI server, which puts its own mark before each
// line: there a line says its severity in a word ("error: ", "warning: ") rather than a
// prefix that nothing would read.
class JournalLog {
public:
    enum class Form { Journal, Words };

    explicit JournalLog(FILE* stream = stderr, Form form = Form::Journal)
        : m_stream(stream), m_form(form) {}

    void write(FilterWheel::Severity severity, const QString& text);
    void error(const QString& text) { write(FilterWheel::Severity::Error, text); }
    void warning(const QString& text) { write(FilterWheel::Severity::Warning, text); }
    void information(const QString& text) { write(FilterWheel::Severity::Information, text); }
    // A line of the traffic log, as the traffic log writes it.
    void traffic(const QString& line);

    static QString line(FilterWheel::Severity severity, const QString& text);
    static QString wordedLine(FilterWheel::Severity severity, const QString& text);

private:
    void put(const QString& line);

    FILE* m_stream;
    Form m_form;
};
