#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>

class QSocketNotifier;

// A repeating timer for the panel's intervals, with the calls of QTimer that the controller
// uses. Qt's own timers wait in whole milliseconds, rounded up, so even a precise QTimer
// fires up to a millisecond late, half a millisecond on average. On Linux this one waits on a
// timerfd, which the kernel makes readable at the deadline to the microsecond, and whose next
// deadline is the last one plus the interval, so the ticks never drift. Where there is no
// timerfd it is a precise QTimer.
class IntervalTimer : public QObject {
    Q_OBJECT
public:
    explicit IntervalTimer(QObject* parent = nullptr);
    ~IntervalTimer() override;

    // As QTimer: a new interval restarts an active timer.
    void setInterval(std::chrono::milliseconds interval);
    int interval() const { return int(m_interval.count()); }
    bool isActive() const { return m_active; }
    // As QTimer: starting an active timer starts its interval again from now.
    void start();
    void stop();

signals:
    void timeout();

private:
    void arm();
    void expired();

    std::chrono::milliseconds m_interval{0};
    bool m_active = false;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_fallback;
};
