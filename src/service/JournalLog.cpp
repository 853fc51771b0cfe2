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

void JournalLog::write(FilterWheel::Severity severity, const QString& text) {
    std::fputs(line(severity, text).toUtf8().constData(), m_stream);
    std::fflush(m_stream);
}
