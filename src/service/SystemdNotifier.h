#pragma once

#include "face/FilterWheel.h"

#include <QObject>
#include <QString>
#include <QTimer>

// What systemd is told of the service that it runs as Type=notify: ready once the wheel is
// served, a status line for `systemctl status`, stopping when the end begins, and the
// watchdog fed from the event loop, so that a loop that hangs (a deadlock, a device call that
// never returns) is noticed and the service restarted. Outside systemd (no NOTIFY_SOCKET) it
// sends nothing and runs no timer.
class SystemdNotifier : public QObject {
    Q_OBJECT
public:
    explicit SystemdNotifier(QObject* parent = nullptr);

    bool active() const { return m_active; }

    void ready(const QString& status);
    // Sent only when the text differs from the last one sent, and not once stopping.
    void setStatus(const QString& status);
    void stopping();

    // The wheel as one line: the port and its device, then waiting for the device, connected
    // or not, and the slot.
    static QString statusOf(const FilterWheel::State& wheel);

private:
    void send(const QString& state);
    void feedWatchdog();

    bool m_active = false;
    bool m_stopping = false;
    QString m_status;
    QTimer m_watchdog;
};
