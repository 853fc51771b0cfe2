/*
 * Writes the first refusals of a time window as they come and counts the others, which one line
 * sums up when the window ends.
 */
#include "RefusalLog.h"

RefusalLog::RefusalLog(std::function<void(const QString&)> write, QObject* parent)
    : QObject(parent), m_write(std::move(write)) {
    m_window.setSingleShot(true);
    m_window.setInterval(Window);
    connect(&m_window, &QTimer::timeout, this, &RefusalLog::windowEnded);
}

void RefusalLog::take(const QString& text) {
    // Only the first refusal starts the timer; restarting it at each one would put off the count
    // while refusals keep coming.
    if (!m_window.isActive())
        m_window.start();
    if (m_said < PerWindow) {
        ++m_said;
        m_write(text);
    } else {
        ++m_unsaid;
    }
}

void RefusalLog::windowEnded() {
    // Of 12 refusals in one window, 5 were written and this line reports 7.
    if (m_unsaid > 0)
        m_write(QStringLiteral("%1 more requests were refused within %2 s; the log takes the "
                               "first %3 of each such time.")
                    .arg(m_unsaid)
                    .arg(m_window.interval() / 1000.0)
                    .arg(PerWindow));
    m_said = 0;
    m_unsaid = 0;
}

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_RefusalLog.cpp"
