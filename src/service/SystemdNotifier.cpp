#include "SystemdNotifier.h"

#include "face/FilterWheel.h"
#include "text/Printable.h"

#include <chrono>

#ifdef VEK_SYSTEMD_NOTIFY
#include <systemd/sd-daemon.h>
#endif

SystemdNotifier::SystemdNotifier(QObject* parent) : QObject(parent) {
#ifdef VEK_SYSTEMD_NOTIFY
    m_active = qEnvironmentVariableIsSet("NOTIFY_SOCKET");
    uint64_t usec = 0;
    // WatchdogSec= asks for a sign of life within the interval; half of it leaves room for a
    // loop that is busy for a moment.
    if (m_active && sd_watchdog_enabled(0, &usec) > 0) {
        m_watchdog.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::microseconds(usec / 2)));
        connect(&m_watchdog, &QTimer::timeout, this, &SystemdNotifier::feedWatchdog);
        m_watchdog.start();
    }
#endif
}

QString SystemdNotifier::statusOf(const FilterWheel::State& wheel) {
    return QStringLiteral("Port %1 %2: %3")
        .arg(wheel.port)
        .arg(printable(wheel.device), wheel.summary());
}

void SystemdNotifier::ready(const QString& status) {
    QString state = QStringLiteral("READY=1");
    if (status != m_status)
        state += QStringLiteral("\nSTATUS=") + status;
    m_status = status;
    send(state);
}

void SystemdNotifier::setStatus(const QString& status) {
    if (m_stopping || status == m_status)
        return;
    m_status = status;
    send(QStringLiteral("STATUS=") + status);
}

void SystemdNotifier::stopping() {
    m_stopping = true;
    send(QStringLiteral("STOPPING=1\nSTATUS=Ending: the wheel leaves serial-command mode."));
}

void SystemdNotifier::feedWatchdog() {
    send(QStringLiteral("WATCHDOG=1"));
}

void SystemdNotifier::send(const QString& state) {
#ifdef VEK_SYSTEMD_NOTIFY
    if (m_active)
        sd_notify(0, state.toUtf8().constData());
#else
    Q_UNUSED(state)
#endif
}

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_SystemdNotifier.cpp"
