// Loaded into a program with LD_PRELOAD by bench_startup. When the program's first window has
// been exposed and painted, it writes the monotonic time in nanoseconds to the descriptor
// named by VEK_SHOWN_FD and ends the program VEK_SHOWN_SETTLE_MS later, so peak memory
// includes the settled window.

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

class ShownProbe : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (m_seen || event->type() != QEvent::Expose || !watched->isWindowType() ||
            !static_cast<QWindow*>(watched)->isExposed())
            return false;
        m_seen = true;
        // Queued, so that the time is taken after the expose has been painted.
        QMetaObject::invokeMethod(this, &ShownProbe::report, Qt::QueuedConnection);
        return false;
    }

private:
    void report() {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::string line =
            std::to_string(qint64(now.tv_sec) * 1000000000 + now.tv_nsec) + "\n";
        const int fd = qEnvironmentVariableIntValue("VEK_SHOWN_FD");
        if (fd > 0)
            [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
        QTimer::singleShot(qEnvironmentVariableIntValue("VEK_SHOWN_SETTLE_MS"), qApp,
                           [] { QCoreApplication::exit(0); });
    }

    bool m_seen = false;
};

void install() {
    qApp->installEventFilter(new ShownProbe(qApp));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(install)
