#include "Bench.h"
#include "LineState.h"
#include "NoAccess.h"
#include "TestMain.h"

#include <QAction>
#include <QLabel>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <poll.h>
#include <unistd.h>

// The path of a user with their own adapter: port 1 that does not open, the port chosen
// afterwards, an adapter pulled and plugged in again. Every check of the line reads the
// device's own settings.
class TestAdapter : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void portOneAtStartRunsTheWheelLine();
    void everyPortRunsTheWheelLine_data();
    void everyPortRunsTheWheelLine();
    void connectOnAClosedPortStaysDisconnected();
    void adapterPulledAndPluggedInAgain();
    void lostNumberTakenByAnotherDevice();

private:
    QTemporaryDir m_dir;
};

namespace {

// The controller and the real serial component, with scripted boxes and no window.
struct Headless {
    SerialComm comm;
    ScriptedToolkit toolkit;
    Controller controller{comm, toolkit};

    void selectPort(int port) {
        toolkit.answerInput(QString::number(port));
        controller.mnuSelectCommPortClick();
    }
};

// Points the link at the target in one step, as udev re-creates a by-id link.
bool pointLink(const QString& link, const QString& target) {
    const QString fresh = link + QStringLiteral(".new");
    QFile::remove(fresh);
    return QFile::link(target, fresh) && std::rename(QFile::encodeName(fresh).constData(),
                                                     QFile::encodeName(link).constData()) == 0;
}

} // namespace

void TestAdapter::init() {
    for (const char* variable : {"VEK_COM1", "VEK_COM2", "VEK_COM9"})
        qunsetenv(variable);
}

void TestAdapter::cleanup() {
    init();
}

// The usual start: port 1 opens, whatever another program left on its line.
void TestAdapter::portOneAtStartRunsTheWheelLine() {
    Pty port1;
    linestate::setForeign(port1.slavePath());
    qputenv("VEK_COM1", QFile::encodeName(port1.slavePath()));
    Headless p;
    p.controller.formLoad();
    QVERIFY(p.toolkit.boxes().isEmpty());
    const termios line = linestate::read(port1.slavePath());
    QVERIFY2(linestate::isWheelLine(line), qPrintable(linestate::describe(line)));
}

void TestAdapter::everyPortRunsTheWheelLine_data() {
    QTest::addColumn<QString>("situation");
    QTest::newRow("port 1 missing at start, then port 2 chosen") << "missing";
    QTest::newRow("port 1 forbidden at start, then port 2 chosen") << "forbidden";
    QTest::newRow("port 2 opened again after an invalid port") << "recovered";
}

// Port 2 starts out as another program may have left it; whatever happened to port 1, the
// device that the program opens runs 19200,N,8,1 without flow control.
void TestAdapter::everyPortRunsTheWheelLine() {
    QFETCH(QString, situation);
    Pty port1;
    Pty port2;
    linestate::setForeign(port2.slavePath());
    qputenv("VEK_COM2", QFile::encodeName(port2.slavePath()));
    qputenv("VEK_COM9", "/nonexistent/vek-adapter");
    Headless p;
    if (situation == u"forbidden") {
        qputenv("VEK_COM1", QFile::encodeName(port1.slavePath()));
        const NoAccess noAccess(port1.slavePath());
        p.controller.formLoad();
    } else {
        qputenv("VEK_COM1", "/nonexistent/vek-adapter");
        p.controller.formLoad();
    }
    QCOMPARE(p.toolkit.boxes().size(), 1); // the start-up error
    QVERIFY(!p.comm.portOpen());
    const QString startError = p.toolkit.prompts().first();
    QVERIFY2(startError.contains(situation == u"forbidden" ? QStringLiteral("permission denied")
                                                           : QStringLiteral("does not exist")),
             qPrintable(startError));

    p.selectPort(2);
    QVERIFY(p.comm.portOpen());
    if (situation == u"recovered") {
        linestate::setForeign(port2.slavePath()); // changed behind the program's back
        p.selectPort(9);
        // The first line as ever; below it the device tried, why, and what to do.
        const QStringList box = p.toolkit.prompts().last().split(QStringLiteral("\r\r"));
        QCOMPARE(box.size(), 4);
        QCOMPARE(box[0], QStringLiteral("Invalid Port: COM 9"));
        QCOMPARE(box[1],
                 QStringLiteral("Port 9 is /nonexistent/vek-adapter, which does not exist."));
        QVERIFY(box[3].contains(QStringLiteral("--port 9=PATH")));
        QCOMPARE(p.controller.state().commPortNumber, 2);
        QVERIFY(p.comm.portOpen());
    }
    const termios line = linestate::read(port2.slavePath());
    QVERIFY2(linestate::isWheelLine(line), qPrintable(linestate::describe(line)));
    QVERIFY(p.toolkit.allAnswersUsed());
}

// Nothing reaches a wheel through a port that failed at start: Connect says so once and the
// panel stays disconnected; nothing is written to the device of the port either.
void TestAdapter::connectOnAClosedPortStaysDisconnected() {
    Bench b({}, false, [](const QString&) { return QStringLiteral("/nonexistent/vek-adapter"); });
    QCOMPARE(b.scripted.boxes().size(), 1); // the start-up error
    b.scripted.clear();
    b.click("cmdConnect");
    QCOMPARE(b.scripted.boxes().size(), 1);
    QVERIFY(b.scripted.boxes().first().prompt.startsWith(QStringLiteral("8018")));
    QCOMPARE(b.widget<QLabel>("lblConnect")->text(), QStringLiteral("CONNECT"));
    QVERIFY(b.widget("cmdOffButton")->isVisible());
    QVERIFY(!b.widget("cmdOnButton")->isVisible());
    QVERIFY(!b.window->action(MenuItem::Filter1)->isEnabled());
    QVERIFY(b.window->action(MenuItem::Connect)->isEnabled());
    QCOMPARE(b.display(), QStringLiteral("  V E K     "));
    QVERIFY(!b.controller->tmrCheckLink().isActive());
}

// Through a symlink, as /dev/serial/by-id/ names an adapter: the far end goes away while
// connected, then the link leads to another device, which the program takes up by itself.
void TestAdapter::adapterPulledAndPluggedInAgain() {
    QVERIFY(m_dir.isValid());
    const QString link = m_dir.filePath(QStringLiteral("usb-wheel"));
    WheelOptions options;
    options.names = {"CLEAR   ", "RED     ", "GREEN   ", "BLUE    ", "DARK    "};
    Bench b(options, false, [&](const QString& slave) {
        pointLink(link, slave);
        return link;
    });
    QVERIFY(b.comm().portOpen());
    connectAndSettle(b);
    b.key(Qt::Key_R, Qt::ControlModifier);
    QTRY_COMPARE(b.window->action(MenuItem::Filter2)->text(), QStringLiteral("2=RED     "));
    QTRY_VERIFY(settledAt(b, 1));
    b.scripted.clear();

    b.wheel.reset();
    b.pty.closeMaster(); // the adapter is pulled
    QTRY_VERIFY_WITH_TIMEOUT(b.widget("txtCheckLink")->isVisible(), 1000);
    const double before = cpuSeconds();
    runEventLoopFor(1s);
    const double used = cpuSeconds() - before;
    QVERIFY2(used < 0.3,
             qPrintable(QStringLiteral("CPU seconds in one idle second: %1").arg(used)));
    QVERIFY(b.scripted.boxes().isEmpty());
    QCOMPARE(b.widget<QLabel>("lblConnect")->text(), QStringLiteral("DISCONNECT"));
    QVERIFY(b.controller->tmrCheckLink().isActive());
    QCOMPARE(b.window->action(MenuItem::Filter2)->text(), QStringLiteral("2=RED     "));

    b.click("cmdNext"); // still gone: one error box
    QCOMPARE(b.scripted.boxes().size(), 1);
    QCOMPARE(b.scripted.boxes().first().kind, ScriptedToolkit::Kind::Error);

    Pty second; // the adapter is back, under another device node
    linestate::setForeign(second.slavePath());
    WheelSimulator wheel(second.masterFd(), options);
    QVERIFY(pointLink(link, second.slavePath()));
    QTRY_VERIFY(!b.comm().deviceLostAndWatched());
    const termios line = linestate::read(second.slavePath());
    QVERIFY2(linestate::isWheelLine(line), qPrintable(linestate::describe(line)));

    b.key(Qt::Key_F4);
    QTRY_COMPARE(wheel.position(), 4);
    QTRY_VERIFY(settledAt(b, 4));
    QVERIFY(!b.widget("txtCheckLink")->isVisible()); // the reply cleared the warning
    QCOMPARE(wheel.received().first(), QStringLiteral("WGOTO4"));
    QCOMPARE(b.scripted.boxes().size(), 1);
}

// Port 1 is a pseudo-terminal by its kernel's name. Once it is gone, the kernel gives that
// name to the next pseudo-terminal that another program opens; the program must not take
// that one for the wheel.
void TestAdapter::lostNumberTakenByAnotherDevice() {
    Bench b;
    connectAndSettle(b);
    b.scripted.clear();
    const QString path = b.pty.slavePath();
    std::unique_ptr<Pty> stranger;
    // The number is free from the moment the program lets go of its end.
    connect(&b.comm(), &SerialLink::deviceLost, this, [&] { stranger = std::make_unique<Pty>(); });
    b.wheel.reset();
    b.pty.close();
    QTRY_VERIFY(stranger);
    QCOMPARE(stranger->slavePath(), path);
    QVERIFY(b.widget("txtCheckLink")->isVisible());

    runEventLoopFor(SerialComm::WatchInterval * 2 + 500ms); // the watch looks twice meanwhile
    b.click("cmdNext");
    QCOMPARE(b.scripted.boxes().size(), 1);
    QVERIFY2(b.scripted.boxes().first().prompt.contains(QStringLiteral("choose the port again")),
             qPrintable(b.scripted.boxes().first().prompt));
    QVERIFY(b.widget("txtCheckLink")->isVisible());
    pollfd written{stranger->masterFd(), POLLIN, 0};
    QCOMPARE(::poll(&written, 1, 200), 0);                   // nothing was written to it
    QVERIFY(!linestate::isWheelLine(linestate::read(path))); // nor its line set up
}

VEK_TEST(TestAdapter)
#include "tst_adapter.moc"
