#include "Pty.h"
#include "ScriptedToolkit.h"
#include "TestMain.h"
#include "WheelSimulator.h"
#include "control/Controller.h"
#include "link/SerialComm.h"
#include "ui/MainWindow.h"

#include <QAction>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTest>

#include <atomic>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

// The wheel's end floods the line with random bytes while the program is connected. The
// program takes every byte it can hold and drops the rest, every byte it takes ends up in a
// reply, none longer than the 1024 characters of the receive buffer, and afterwards the
// program works as before.
class TestFlood : public QObject {
    Q_OBJECT
private slots:
    void floodLeavesTheProgramUsable();
};

namespace {

// Random bytes at full speed for the given time; what the program sends meanwhile is read
// and thrown away, as a wheel that talks over it would.
qint64 flood(int fd, std::chrono::milliseconds duration) {
    QRandomGenerator random(1024);
    QByteArray chunk(4096, Qt::Uninitialized);
    qint64 written = 0;
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN | POLLOUT, 0};
        if (::poll(&p, 1, 10) <= 0)
            continue;
        if (p.revents & POLLIN) {
            char sink[4096];
            [[maybe_unused]] const ssize_t n = ::read(fd, sink, sizeof sink);
        }
        if (p.revents & POLLOUT) {
            random.fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
            const ssize_t n = ::write(fd, chunk.constData(), std::size_t(chunk.size()));
            if (n > 0)
                written += n;
        }
    }
    return written;
}

} // namespace

void TestFlood::floodLeavesTheProgramUsable() {
    Pty pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    qputenv("VEK_COM1", QFile::encodeName(pty.slavePath()));
    SerialComm comm;
    ScriptedToolkit toolkit;
    Controller controller(comm, toolkit);
    MainWindow window(controller);
    controller.formLoad();
    window.show();
    QVERIFY(comm.portOpen());
    controller.cmdConnectClick();
    auto* replyBox = window.findChild<QLineEdit*>(QStringLiteral("txtVEKoutput"));
    auto* display = window.findChild<QLineEdit*>(QStringLiteral("UserDisplay"));
    QVERIFY(replyBox && display);

    qint64 delivered = 0;
    qsizetype longest = 0;
    connect(&controller, &Controller::replyTaken, this, [&](const Reply& reply) {
        delivered += reply.frame.text.size();
        longest = std::max(longest, reply.frame.text.size());
    });

    std::atomic<qint64> written = -1;
    std::thread wheel([&] { written = flood(pty.masterFd(), 2s); });
    QTRY_VERIFY_WITH_TIMEOUT(written >= 0, 30000);
    wheel.join();
    QVERIFY(written > 4 * 1024);

    // Every byte written was either delivered in a reply or dropped and counted.
    QTRY_COMPARE(delivered + comm.droppedCount(), qint64(written));
    QVERIFY(longest <= 1024);
    QVERIFY(longest > 0);

    // The wheel takes over the line: filter 3 is asked for, reached, polled and shown.
    WheelSimulator::Options options;
    options.motionTime = 20ms;
    WheelSimulator simulator(pty.masterFd(), options);
    auto* filter3 = window.findChild<QAction*>(QStringLiteral("mnuFilter3"));
    QVERIFY(filter3 && filter3->isEnabled());
    filter3->trigger();
    QTRY_VERIFY(simulator.received().contains(QStringLiteral("WGOTO3")));
    QTRY_COMPARE(simulator.position(), 3);
    QTRY_COMPARE(display->text(), spaceLetters(controller.state().filterNames[2]));
    QTRY_VERIFY(!controller.tmrFlash().isActive());
    qunsetenv("VEK_COM1");
}

VEK_TEST(TestFlood)
#include "tst_flood.moc"
