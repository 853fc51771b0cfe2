#include "IntervalTimer.h"

#include <QSocketNotifier>
#include <algorithm>

#ifdef Q_OS_LINUX
#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>
#endif

IntervalTimer::IntervalTimer(QObject* parent) : QObject(parent) {
#ifdef Q_OS_LINUX
    m_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &IntervalTimer::expired);
        return;
    }
#endif
    m_fallback.setTimerType(Qt::PreciseTimer);
    connect(&m_fallback, &QTimer::timeout, this, &IntervalTimer::timeout);
}

IntervalTimer::~IntervalTimer() {
#ifdef Q_OS_LINUX
    if (m_fd >= 0) {
        delete m_notifier;
        ::close(m_fd);
    }
#endif
}

void IntervalTimer::setInterval(std::chrono::milliseconds interval) {
    m_interval = interval;
    if (m_active)
        arm();
}

void IntervalTimer::start() {
    m_active = true;
    arm();
}

void IntervalTimer::stop() {
    m_active = false;
    arm();
}

// Setting the timerfd also clears an expiry that the event loop has not handled yet, so no
// tick arrives after a stop or early after a restart.
void IntervalTimer::arm() {
#ifdef Q_OS_LINUX
    if (m_fd >= 0) {
        itimerspec setting{}; // all zero: disarmed
        if (m_active) {
            // A zero first expiry would disarm; a zero interval ticks on every pass of the
            // event loop, as QTimer's does.
            const std::chrono::nanoseconds interval =
                std::max<std::chrono::nanoseconds>(m_interval, std::chrono::nanoseconds(1));
            setting.it_interval.tv_sec = time_t(interval.count() / 1000000000);
            setting.it_interval.tv_nsec = long(interval.count() % 1000000000);
            setting.it_value = setting.it_interval;
        }
        timerfd_settime(m_fd, 0, &setting, nullptr);
        return;
    }
#endif
    if (m_active)
        m_fallback.start(m_interval);
    else
        m_fallback.stop();
}

void IntervalTimer::expired() {
#ifdef Q_OS_LINUX
    // Ticks that the event loop missed count as one, as they do for QTimer.
    std::uint64_t expiries = 0;
    if (::read(m_fd, &expiries, sizeof expiries) != ssize_t(sizeof expiries) || !m_active)
        return;
    emit timeout();
#endif
}

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_IntervalTimer.cpp"
