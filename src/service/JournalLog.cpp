#include "JournalLog.h"

#include "text/Printable.h"

QString JournalLog::line(FilterWheel::Severity severity, const QString& text) {
    const char* priority = "<6>";
    if (severity == FilterWheel::Severity::Error)
        priority = "<3>";
    else if (severity == FilterWheel::Severity::Warning)
        priority = "<4>";
    return QLatin1String(priority) + printable(text) + u'\n';
}

QString JournalLog::wordedLine(FilterWheel::Severity severity, const QString& text) {
    const char* word = "";
    if (severity == FilterWheel::Severity::Error)
        word = "error: ";
    else if (severity == FilterWheel::Severity::Warning)
        word = "warning: ";
    return QLatin1String(word) + printable(text) + u'\n';
}

void JournalLog::write(FilterWheel::Severity severity, const QString& text) {
    put(m_form == Form::Journal ? line(severity, text) : wordedLine(severity, text));
}

// The traffic log's bytes are escaped as they are written there: quoted again, a "\r" would
// read "\\r". Only a line break that a note might still hold is kept from splitting the entry.
void JournalLog::traffic(const QString& trafficLine) {
    const QString oneLine = QString(trafficLine)
                                .replace(u'\r', QLatin1String("\\r"))
                                .replace(u'\n', QLatin1String("\\n"));
    put((m_form == Form::Journal ? QStringLiteral("<7>") : QString()) + oneLine + u'\n');
}

void JournalLog::put(const QString& text) {
    std::fputs(text.toUtf8().constData(), m_stream);
    std::fflush(m_stream);
}
