#pragma once

#include "face/FilterWheel.h"

#include <QString>
#include <cstdio>

// The service's log: one line for each change a person would want to read in the morning,
// on standard error, with the priority prefix that the systemd journal reads from a
// service's output ("<3>" an error, "<4>" a warning, "<6>" information). Texts from outside
// are written with their control characters escaped, so that every entry stays one line.
class JournalLog {
public:
    explicit JournalLog(FILE* stream = stderr) : m_stream(stream) {}

    void write(FilterWheel::Severity severity, const QString& text);
    void error(const QString& text) { write(FilterWheel::Severity::Error, text); }
    void warning(const QString& text) { write(FilterWheel::Severity::Warning, text); }
    void information(const QString& text) { write(FilterWheel::Severity::Information, text); }

    static QString line(FilterWheel::Severity severity, const QString& text);

private:
    FILE* m_stream;
};
