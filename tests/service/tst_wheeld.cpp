#include "Addresses.h"
#include "AlpacaClient.h"
#include "Programs.h"
#include "Pty.h"
#include "TestMain.h"
#include "WheelSimulator.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// systemd's end of the notification protocol: a datagram socket that the service writes its
// state to, each datagram one or more lines of the form NAME=value. Each datagram is taken as
// it arrives, with the time it came.
class NotifySocket {
public:
    struct Message {
        QByteArray text;
        qint64 arrivedMs;
    };

    explicit NotifySocket(const QString& path) : m_path(path) {
        m_clock.start();
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (m_fd < 0 || name.size() >= qsizetype(sizeof address.sun_path))
            return;
        std::copy(name.begin(), name.end(), address.sun_path);
        QFile::remove(path);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return;
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { take(); });
    }
    ~NotifySocket() {
        m_notifier.reset();
        if (m_fd >= 0)
            ::close(m_fd);
        QFile::remove(m_path);
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool isValid() const { return m_notifier != nullptr; }
    QString path() const { return m_path; }

    const QList<Message>& messages() {
        take();
        return m_messages;
    }
    // Every line of every datagram, in the order they came.
    QList<QByteArray> lines() {
        QList<QByteArray> all;
        for (const Message& message : messages())
            all += message.text.split('\n');
        return all;
    }
    QList<QByteArray> statuses() {
        QList<QByteArray> found;
        for (const QByteArray& line : lines())
            if (line.startsWith("STATUS="))
                found.append(line.mid(7));
        return found;
    }
    QList<qint64> watchdogTimes() {
        QList<qint64> times;
        for (const Message& message : messages())
            if (message.text.split('\n').contains("WATCHDOG=1"))
                times.append(message.arrivedMs);
        return times;
    }
    bool received(const QByteArray& line) { return lines().contains(line); }

private:
    void take() {
        char buffer[4096];
        for (;;) {
            const ssize_t size = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (size < 0)
                return;
            m_messages.append({QByteArray(buffer, size), m_clock.elapsed()});
        }
    }

    QString m_path;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QElapsedTimer m_clock;
    QList<Message> m_messages;
};

// Holds the port on the loopback address so that no socket bound after it may share it,
// whoever else holds it already: it shares the port as it binds, beside another Alpaca
// server that shares it too, then stops sharing. Where it cannot bind at all, another program
// holds the port for itself, and no later socket may share it either.
bool holdAgainstLaterSockets(QUdpSocket& holder, quint16 port) {
    if (!holder.bind(QHostAddress(QHostAddress::LocalHost), port,
                     QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
        return true;
    const int off = 0;
    return ::setsockopt(int(holder.socketDescriptor()), SOL_SOCKET, SO_REUSEADDR, &off,
                        sizeof off) == 0;
}

} // namespace

// vek-wheeld as a system service runs it: no display, no window libraries, the wheel
// driven over HTTP, the log on standard error, ended by SIGTERM.
class TestWheeld : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void nothingToServeIsSaid();
    void servesWithoutAnyDisplay();
    void writeFailureGoesToTheCallerAndTheLog();
    void sigtermLeavesSerialModeAndEndsWell_data();
    void sigtermLeavesSerialModeAndEndsWell();
    void servesHttpWhenDiscoveryIsTaken();
    void connectsAtStartWhenTheSettingsSaySo();
    void offsetsKeptApartFromTheSettingsFile_data();
    void offsetsKeptApartFromTheSettingsFile();
    void anUnreadableOffsetsFileIsSaidAndKept();
    void readyOnlyOnceEveryDeviceServes_data();
    void readyOnlyOnceEveryDeviceServes();
    void statusFollowsTheWheel();
    void watchdogFedWhileTheLoopRuns_data();
    void watchdogFedWhileTheLoopRuns();
    void stoppingToldBeforeTheWheelLeaves_data();
    void stoppingToldBeforeTheWheelLeaves();
    void nothingSentOutsideSystemd();
    void aTrafficLogThatFailsIsSaidAsTheService();
    void refusalsDoNotFloodTheJournal();
    void anAdapterThatComesLateIsOpenedAndConnects();
    void startedAgainAfterAKillItOpensAPseudoTerminalAgain();

private:
    // The service on port 1 = the given path, serving Alpaca on a free port.
    bool start(const QString& port1, const QStringList& more = {});
    // The same, without waiting for it to serve.
    void launch(const QString& port1, const QStringList& more = {});
    QByteArray log();
    QByteArray mappedFiles() const;
    // A client's connect, and connecting ended.
    bool connectOverAlpaca();
    // The service is started as systemd starts it, with this socket to tell its state to.
    bool startedBySystemd(const NotifySocket& manager);

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_service;
    std::unique_ptr<AlpacaClient> m_client;
    QByteArray m_log;
    quint16 m_port = 0;
    QString m_stateDirectory;                     // as systemd gives it; none when empty
    QHash<QString, QString> m_systemdEnvironment; // NOTIFY_SOCKET, WATCHDOG_USEC, ...
    bool m_watchdogPidIsTheService = false;       // WATCHDOG_PID set to the service's own
    bool m_asNobody = false; // the service runs as an unprivileged user, as systemd runs it
};

namespace {

using vektest::freeTcpPort;

// Points the link at the target in one step, as udev re-creates a by-id link.
bool pointLink(const QString& link, const QString& target) {
    const QString fresh = link + QStringLiteral(".new");
    QFile::remove(fresh);
    return QFile::link(target, fresh) && std::rename(QFile::encodeName(fresh).constData(),
                                                     QFile::encodeName(link).constData()) == 0;
}

QProcessEnvironment serviceEnvironment(const QString& configHome) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys())
        if (name.startsWith(u"VEK_COM") || name == u"DISPLAY" || name == u"WAYLAND_DISPLAY" ||
            name == u"QT_QPA_PLATFORM" || name == u"STATE_DIRECTORY" || name == u"NOTIFY_SOCKET" ||
            name.startsWith(u"WATCHDOG_"))
            environment.remove(name);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    return environment;
}

QString wheeld() {
    return vektest::program(QStringLiteral(VEK_WHEELD_PATH));
}

// A wheel that moves fast enough for a test, with its other options as they come.
WheelOptions quickWheel() {
    WheelOptions options;
    options.motionTime = 20ms;
    return options;
}

bool connectingDone(AlpacaClient& client) {
    const AlpacaClient::Reply r = client.get(QStringLiteral("connecting"));
    return r.error() == 0 && r.value() == QJsonValue(false);
}

} // namespace

void TestWheeld::init() {
    QVERIFY(m_dir.isValid());
    m_asNobody = false;
    m_log.clear();
    m_stateDirectory.clear();
    m_systemdEnvironment.clear();
    m_watchdogPidIsTheService = false;
}

void TestWheeld::cleanup() {
    m_client.reset();
    if (m_service && m_service->state() != QProcess::NotRunning) {
        m_service->kill();
        m_service->waitForFinished();
    }
    m_service.reset();
}

bool TestWheeld::start(const QString& port1, const QStringList& more) {
    launch(port1, more);
    return QTest::qWaitFor([this] { return log().contains("served at"); }, 10000);
}

void TestWheeld::launch(const QString& port1, const QStringList& more) {
    m_port = freeTcpPort();
    m_service = std::make_unique<QProcess>();
    QProcessEnvironment environment = serviceEnvironment(m_dir.path());
    if (!m_stateDirectory.isEmpty())
        environment.insert(QStringLiteral("STATE_DIRECTORY"), m_stateDirectory);
    for (auto it = m_systemdEnvironment.cbegin(); it != m_systemdEnvironment.cend(); ++it)
        environment.insert(it.key(), it.value());
    m_service->setProcessEnvironment(environment);
    if (m_asNobody)
        m_service->setChildProcessModifier([] {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(127);
        });
    const QStringList arguments =
        QStringList{"--port", "1=" + port1, "--alpaca", QString::number(m_port)} + more;
    if (m_watchdogPidIsTheService)
        // As systemd starts a service: the variable names the process that execs the program.
        m_service->start(QStringLiteral("/bin/sh"),
                         QStringList{"-c", "export WATCHDOG_PID=$$; exec \"$@\"", "sh"} +
                             vektest::command(wheeld(), arguments));
    else
        vektest::start(*m_service, wheeld(), arguments);
    m_client = std::make_unique<AlpacaClient>(m_port);
}

bool TestWheeld::startedBySystemd(const NotifySocket& manager) {
    m_systemdEnvironment.insert(QStringLiteral("NOTIFY_SOCKET"), manager.path());
    return manager.isValid();
}

bool TestWheeld::connectOverAlpaca() {
    return m_client->put(QStringLiteral("connect")).error() == 0 &&
           QTest::qWaitFor([this] { return connectingDone(*m_client); }, vektest::limit(10000));
}

QByteArray TestWheeld::log() {
    if (m_service)
        m_log += m_service->readAllStandardError();
    return m_log;
}

QByteArray TestWheeld::mappedFiles() const {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(m_service->processId()));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
}

void TestWheeld::nothingToServeIsSaid() {
    QProcess service;
    service.setProcessEnvironment(serviceEnvironment(m_dir.path()));
    vektest::start(service, wheeld(), {"--port", "1=/dev/null"});
    QVERIFY(service.waitForFinished(vektest::limit(10000)));
    QCOMPARE(service.exitCode(), 2);
    QVERIFY(service.readAllStandardError().contains("nothing to serve"));
}

// Connect, the names and every slot over HTTP, and the log a person reads in the morning;
// all the while, no window library is mapped.
void TestWheeld::servesWithoutAnyDisplay() {
    Pty pty;
    WheelOptions options = quickWheel();
    options.names = {"CLEAR   ", "RED     ", "GREEN   ", "BLUE    ", "DARK    "};
    WheelSimulator wheel(pty.masterFd(), options);
    QVERIFY2(start(pty.slavePath()), m_log.constData());
    QVERIFY(connectOverAlpaca());
    QCOMPARE(m_client->get(QStringLiteral("names")).value(),
             QJsonValue(QJsonArray{"CLEAR", "RED", "GREEN", "BLUE", "DARK"}));
    for (int slot : {2, 4, 0}) {
        QCOMPARE(m_client->put(QStringLiteral("position"), "Position=" + QByteArray::number(slot))
                     .error(),
                 0);
        QTRY_COMPARE(m_client->get(QStringLiteral("position")).value(), QJsonValue(slot));
        QCOMPARE(wheel.position(), slot + 1);
    }
    QCOMPARE(wheel.received().mid(0, 2), (QStringList{"WSMODE", "WHOME "}));
    const QByteArray maps = mappedFiles();
    QVERIFY(maps.contains("libQt6Core"));
    QVERIFY2(!maps.contains("libQt6Gui") && !maps.contains("libQt6Widgets"), maps.constData());
    const QByteArray said = log();
    for (const char* line : {"<6>Alpaca filter wheel served at http://127.0.0.1:",
                             "<6>Connected on ", "<6>At slot 3 (GREEN).", "<6>At slot 1 (CLEAR)."})
        QVERIFY2(said.contains(line), said.constData());
}

// The wheel's device goes while a client moves it: that client gets the error, the log says
// what happened, and once the device is back the next request works.
void TestWheeld::writeFailureGoesToTheCallerAndTheLog() {
    const QString link = m_dir.filePath(QStringLiteral("usb-wheel"));
    auto first = std::make_unique<Pty>();
    WheelOptions options = quickWheel();
    auto wheel = std::make_unique<WheelSimulator>(first->masterFd(), options);
    QVERIFY(pointLink(link, first->slavePath()));
    QVERIFY2(start(link), m_log.constData());
    QVERIFY(connectOverAlpaca());

    wheel.reset();
    first->closeMaster();
    QTRY_VERIFY_WITH_TIMEOUT(log().contains("<4>Link lost: "), 5000);
    const AlpacaClient::Reply moved = m_client->put(QStringLiteral("position"), "Position=2");
    QCOMPARE(moved.error(), 0x500);
    QVERIFY2(moved.message().startsWith(QStringLiteral("Error 8018: ")),
             qPrintable(moved.message()));
    QCOMPARE(m_client->get(QStringLiteral("position")).error(), 0x500);
    QTRY_VERIFY(log().contains("<4>Alpaca: PUT position refused: Error 8018: "));

    Pty second;
    WheelSimulator back(second.masterFd(), options);
    QVERIFY(pointLink(link, second.slavePath()));
    QTRY_VERIFY_WITH_TIMEOUT(log().contains("is back and open again"), 5000);
    QCOMPARE(m_client->put(QStringLiteral("position"), "Position=2").error(), 0);
    QTRY_COMPARE(back.position(), 3);
    QTRY_COMPARE(m_client->get(QStringLiteral("position")).value(), QJsonValue(2));
}

void TestWheeld::sigtermLeavesSerialModeAndEndsWell_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
}

void TestWheeld::sigtermLeavesSerialModeAndEndsWell() {
    QFETCH(int, signal);
    Pty pty;
    WheelSimulator wheel(pty.masterFd(), quickWheel());
    QVERIFY2(start(pty.slavePath()), m_log.constData());
    QVERIFY(connectOverAlpaca());
    ::kill(pid_t(m_service->processId()), signal);
    QVERIFY(m_service->waitForFinished(vektest::limit(5000)));
    QCOMPARE(m_service->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_service->exitCode(), 0);
    QTRY_COMPARE(wheel.received().last(), QStringLiteral("WEXITS"));
}

// Another Alpaca server on the same computer holds the discovery port: HTTP serves all the
// same, and the log says that discovery is off and why.
void TestWheeld::servesHttpWhenDiscoveryIsTaken() {
    QUdpSocket holder;
    QVERIFY(holdAgainstLaterSockets(holder, 32227));
    Pty pty;
    WheelSimulator wheel(pty.masterFd());
    QVERIFY2(start(pty.slavePath()), m_log.constData());
    QVERIFY2(log().contains("<4>Alpaca discovery is off: "), m_log.constData());
    const AlpacaClient::Reply r = m_client->send("GET", QStringLiteral("/management/apiversions"));
    QCOMPARE(r.status, 200);
    QCOMPARE(r.value(), QJsonValue(QJsonArray{1}));
}

void TestWheeld::connectsAtStartWhenTheSettingsSaySo() {
    const QString config = m_dir.filePath(QStringLiteral("dome.ini"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[service]\nconnect=true\n");
    file.close();
    Pty pty;
    WheelSimulator wheel(pty.masterFd(), quickWheel());
    QVERIFY2(start(pty.slavePath(), {"--config", config}), m_log.constData());
    QTRY_VERIFY_WITH_TIMEOUT(wheel.received().contains(QStringLiteral("WREAD ")), 10000);
    QCOMPARE(wheel.received().first(), QStringLiteral("WSMODE"));
    QTRY_VERIFY(connectingDone(*m_client));
}

void TestWheeld::offsetsKeptApartFromTheSettingsFile_data() {
    QTest::addColumn<bool>("underSystemd");
    QTest::newRow("in the state directory systemd gives") << true;
    QTest::newRow("beside the settings file") << false;
}

// The settings file is the user's, comments and all: changing the offsets leaves it as it
// was, byte for byte and unwritten, and they go to a file of their own.
void TestWheeld::offsetsKeptApartFromTheSettingsFile() {
    QFETCH(bool, underSystemd);
    const QDir dir(m_dir.path());
    QVERIFY(dir.mkpath(QStringLiteral("etc")) && dir.mkpath(QStringLiteral("state")));
    const QString config = dir.filePath(QStringLiteral("etc/dome.ini"));
    const QByteArray settings = "# The dome's wheel; written by hand.\n[service]\nconnect=true\n";
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(settings) == settings.size());
    file.close();
    const QDateTime written = QFileInfo(config).lastModified();
    if (underSystemd)
        m_stateDirectory = dir.filePath(QStringLiteral("state"));
    const QString kept = dir.filePath(underSystemd ? QStringLiteral("state/dome.offsets.json")
                                                   : QStringLiteral("etc/dome.offsets.json"));
    Pty pty;
    WheelSimulator wheel(pty.masterFd(), quickWheel());
    QVERIFY2(start(pty.slavePath(), {"--config", config}), m_log.constData());
    QTRY_VERIFY_WITH_TIMEOUT(connectingDone(*m_client), 10000);
    const AlpacaClient::Reply page =
        m_client->send("POST", QStringLiteral("/setup/v1/filterwheel/0/setup"),
                       "change=offsets&wheel=A&offset1=5&offset2=-5&offset3=0&offset4=0&offset5=1");
    QCOMPARE(page.status, 200);
    QCOMPARE(m_client->get(QStringLiteral("focusoffsets")).value(),
             QJsonValue(QJsonArray{5, -5, 0, 0, 1}));
    QVERIFY(QFile::exists(kept));
    QVERIFY(log().contains("<6>Focus offsets are kept in " + kept.toUtf8() + '.'));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), settings);
    QCOMPARE(QFileInfo(config).lastModified(), written);
    const QStringList besideSettings =
        underSystemd ? QStringList{"dome.ini"} : QStringList{"dome.ini", "dome.offsets.json"};
    QCOMPARE(QDir(dir.filePath(QStringLiteral("etc"))).entryList(QDir::Files), besideSettings);
}

void TestWheeld::anUnreadableOffsetsFileIsSaidAndKept() {
    m_stateDirectory = m_dir.filePath(QStringLiteral("state"));
    QVERIFY(QDir().mkpath(m_stateDirectory));
    const QString kept = m_stateDirectory + QStringLiteral("/vek-controller.offsets.json");
    const QByteArray damaged = "{\"wheels\": {\"A\": [1, 2";
    QFile file(kept);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(damaged) == damaged.size());
    file.close();
    Pty pty;
    WheelSimulator wheel(pty.masterFd());
    QVERIFY2(start(pty.slavePath()), m_log.constData());
    QVERIFY2(log().contains("<4>" + kept.toUtf8() + " is not a focus offsets file"),
             m_log.constData());
    const AlpacaClient::Reply page =
        m_client->send("POST", QStringLiteral("/setup/v1/filterwheel/0/setup"),
                       "change=offsets&wheel=A&offset1=5&offset2=5&offset3=5&offset4=5&offset5=5");
    QCOMPARE(page.status, 500);
    QVERIFY(page.body.contains("Nothing was changed: "));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), damaged);
}

void TestWheeld::readyOnlyOnceEveryDeviceServes_data() {
    QTest::addColumn<bool>("indiPortTaken");
    QTest::newRow("Alpaca and INDI serve") << false;
    QTest::newRow("the INDI port is taken") << true;
}

// systemd takes READY=1 as the moment clients may come: both devices answer as soon as it is
// told, and a service that cannot serve everything it was asked to never says it.
void TestWheeld::readyOnlyOnceEveryDeviceServes() {
    QFETCH(bool, indiPortTaken);
    NotifySocket manager(m_dir.filePath(QStringLiteral("notify")));
    QVERIFY(startedBySystemd(manager));
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress(QHostAddress::LocalHost), 0));
    const quint16 indiPort = holder.serverPort();
    if (!indiPortTaken)
        holder.close();
    Pty pty;
    WheelSimulator wheel(pty.masterFd());
    launch(pty.slavePath(), {"--indi", QString::number(indiPort)});
    QTRY_VERIFY_WITH_TIMEOUT(
        manager.received("READY=1") || m_service->state() == QProcess::NotRunning, 10000);
    if (indiPortTaken) {
        QTRY_COMPARE_WITH_TIMEOUT(m_service->state(), QProcess::NotRunning, 5000);
        QCOMPARE(m_service->exitCode(), 1);
        QVERIFY2(!manager.received("READY=1"), manager.lines().join('|').constData());
        return;
    }
    const AlpacaClient::Reply versions =
        m_client->send("GET", QStringLiteral("/management/apiversions"));
    QCOMPARE(versions.status, 200);
    QTcpSocket indi;
    indi.connectToHost(QHostAddress(QHostAddress::LocalHost), indiPort);
    QVERIFY(indi.waitForConnected(5000));
    indi.write("<getProperties version=\"1.7\"/>");
    QByteArray defined;
    QTRY_VERIFY_WITH_TIMEOUT((defined += indi.readAll()).contains("<defSwitchVector"), 5000);
    QVERIFY2(log().contains("INDI"), m_log.constData());
}

// What `systemctl status` shows follows the wheel: the port and its device, connecting,
// connected and the slot, and waiting while the device is gone; a line is sent only when it
// says something new.
void TestWheeld::statusFollowsTheWheel() {
    NotifySocket manager(m_dir.filePath(QStringLiteral("notify")));
    QVERIFY(startedBySystemd(manager));
    const QString link = m_dir.filePath(QStringLiteral("usb-wheel"));
    auto first = std::make_unique<Pty>();
    WheelOptions options = quickWheel();
    options.names = {"CLEAR   ", "RED     ", "GREEN   ", "BLUE    ", "DARK    "};
    auto wheel = std::make_unique<WheelSimulator>(first->masterFd(), options);
    QVERIFY(pointLink(link, first->slavePath()));
    QVERIFY2(start(link), m_log.constData());
    const QByteArray port = "Port 1 " + link.toUtf8() + ": ";
    QTRY_VERIFY(manager.received("READY=1"));
    QCOMPARE(manager.statuses().last(), port + "not connected");

    QCOMPARE(m_client->put(QStringLiteral("connect")).error(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(manager.statuses().last(), port + "connected, at slot 1 (CLEAR)",
                              10000);
    QVERIFY(manager.statuses().contains(port + "connecting"));
    QCOMPARE(m_client->put(QStringLiteral("position"), "Position=2").error(), 0);
    QTRY_COMPARE(manager.statuses().last(), port + "connected, at slot 3 (GREEN)");
    QVERIFY(manager.statuses().contains(port + "connected, moving"));

    wheel.reset();
    first->closeMaster();
    QTRY_COMPARE_WITH_TIMEOUT(manager.statuses().last(), port + "waiting for the device", 5000);
    Pty second;
    WheelSimulator back(second.masterFd(), options);
    QVERIFY(pointLink(link, second.slavePath()));
    QTRY_VERIFY_WITH_TIMEOUT(!manager.statuses().last().endsWith("waiting for the device"), 5000);
    QCOMPARE(m_client->put(QStringLiteral("position"), "Position=4").error(), 0);
    QTRY_COMPARE(manager.statuses().last(), port + "connected, at slot 5 (DARK)");

    const QList<QByteArray> statuses = manager.statuses();
    for (qsizetype i = 1; i < statuses.size(); ++i)
        QVERIFY2(statuses[i] != statuses[i - 1], statuses[i].constData());
}

void TestWheeld::watchdogFedWhileTheLoopRuns_data() {
    QTest::addColumn<QString>("watchdogUsec");
    QTest::addColumn<QString>("watchdogPid"); // "service": its own; empty: not set
    QTest::addColumn<bool>("fed");
    QTest::newRow("for this process") << "1000000"
                                      << "service" << true;
    QTest::newRow("without WATCHDOG_PID") << "1000000"
                                          << "" << true;
    QTest::newRow("for another process") << "200000"
                                         << "1" << false;
    QTest::newRow("no watchdog asked for") << ""
                                           << "" << false;
}

// WatchdogSec= makes systemd expect WATCHDOG=1 within every interval, or it ends the service
// as hung. A process that WATCHDOG_PID does not name, such as a child that inherited the
// variables, must not answer for it.
void TestWheeld::watchdogFedWhileTheLoopRuns() {
    QFETCH(QString, watchdogUsec);
    QFETCH(QString, watchdogPid);
    QFETCH(bool, fed);
    NotifySocket manager(m_dir.filePath(QStringLiteral("notify")));
    QVERIFY(startedBySystemd(manager));
    if (!watchdogUsec.isEmpty())
        m_systemdEnvironment.insert(QStringLiteral("WATCHDOG_USEC"), watchdogUsec);
    m_watchdogPidIsTheService = watchdogPid == u"service";
    if (!m_watchdogPidIsTheService && !watchdogPid.isEmpty())
        m_systemdEnvironment.insert(QStringLiteral("WATCHDOG_PID"), watchdogPid);
    Pty pty;
    WheelSimulator wheel(pty.masterFd(), quickWheel());
    QVERIFY2(start(pty.slavePath()), m_log.constData());
    QVERIFY(connectOverAlpaca());
    if (!fed) {
        // The connect took longer than the shortest interval asked for here.
        QVERIFY2(manager.watchdogTimes().isEmpty(), manager.lines().join('|').constData());
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(manager.watchdogTimes().size() >= 4, 10000);
    const QList<qint64> times = manager.watchdogTimes();
    const qint64 interval = watchdogUsec.toLongLong() / 1000;
    for (qsizetype i = 1; i < times.size(); ++i)
        QVERIFY2(
            times[i] - times[i - 1] < interval,
            qPrintable(QStringLiteral("%1 ms without WATCHDOG=1").arg(times[i] - times[i - 1])));
}

void TestWheeld::stoppingToldBeforeTheWheelLeaves_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
}

// systemctl stop: systemd hears STOPPING=1 as the end begins, and the wheel still hears
// WEXITS before the service ends well.
void TestWheeld::stoppingToldBeforeTheWheelLeaves() {
    QFETCH(int, signal);
    NotifySocket manager(m_dir.filePath(QStringLiteral("notify")));
    QVERIFY(startedBySystemd(manager));
    Pty pty;
    WheelSimulator wheel(pty.masterFd(), quickWheel());
    QVERIFY2(start(pty.slavePath()), m_log.constData());
    QVERIFY(connectOverAlpaca());
    QTRY_VERIFY(manager.received("READY=1"));
    QVERIFY(!manager.received("STOPPING=1"));
    ::kill(pid_t(m_service->processId()), signal);
    QVERIFY(m_service->waitForFinished(5000));
    QCOMPARE(m_service->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_service->exitCode(), 0);
    QTRY_COMPARE(wheel.received().last(), QStringLiteral("WEXITS"));
    QTRY_VERIFY(manager.received("STOPPING=1"));
    const QList<QByteArray> lines = manager.lines();
    QVERIFY(lines.indexOf("READY=1") < lines.indexOf("STOPPING=1"));
    QCOMPARE(manager.statuses().last(),
             QByteArray("Ending: the wheel leaves serial-command mode."));
}

// Run by hand or by another supervisor, with systemd's watchdog variables left in the
// environment but no socket to tell: the service serves, connects and ends as ever.
void TestWheeld::nothingSentOutsideSystemd() {
    NotifySocket manager(m_dir.filePath(QStringLiteral("notify")));
    QVERIFY(manager.isValid());
    m_systemdEnvironment.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("200000"));
    m_watchdogPidIsTheService = true;
    Pty pty;
    WheelSimulator wheel(pty.masterFd(), quickWheel());
    QVERIFY2(start(pty.slavePath()), m_log.constData());
    QVERIFY(connectOverAlpaca());
    QCOMPARE(m_client->put(QStringLiteral("position"), "Position=1").error(), 0);
    QTRY_COMPARE(m_client->get(QStringLiteral("position")).value(), QJsonValue(1));
    ::kill(pid_t(m_service->processId()), SIGTERM);
    QVERIFY(m_service->waitForFinished(5000));
    QCOMPARE(m_service->exitCode(), 0);
    QTRY_COMPARE(wheel.received().last(), QStringLiteral("WEXITS"));
    QVERIFY2(manager.messages().isEmpty(), manager.lines().join('|').constData());
    const QByteArray said = log();
    for (const char* line : {"<6>Connected on ", "<6>At slot 2 (", "<6>Ending: "})
        QVERIFY2(said.contains(line), said.constData());
}

// Its other messages are its own: the traffic log's failure is one of them.
void TestWheeld::aTrafficLogThatFailsIsSaidAsTheService() {
    Pty pty;
    WheelSimulator wheel(pty.masterFd());
    QVERIFY(start(pty.slavePath(), {"--trace", "/dev/full"}));
    QTRY_VERIFY(log().contains("the traffic log stops"));
    QVERIFY2(log().contains("vek-wheeld: the traffic log stops: cannot write to /dev/full"),
             log().constData());
    QVERIFY(!log().contains("vek-controller:"));
}

// A client that asks two hundred times for a slot that is none gets two hundred refusals; the
// journal gets the first few, so that its rate limit never drops a line that matters.
void TestWheeld::refusalsDoNotFloodTheJournal() {
    Pty pty;
    WheelSimulator wheel(pty.masterFd(), quickWheel());
    QVERIFY(start(pty.slavePath()));
    QVERIFY(connectOverAlpaca());
    for (int i = 0; i < 200; ++i)
        QCOMPARE(m_client->put(QStringLiteral("position"), "Position=9").error(), 0x401);
    QCOMPARE(m_client->put(QStringLiteral("position"), "Position=2").error(), 0);
    QTRY_VERIFY2(log().contains("At slot 3"), log().constData());
    QCOMPARE(log().count("refused"), 5);
}

// Started before its adapter exists: the service says once that it waits for it, answers a
// connect with what is missing, and opens and connects the adapter when it appears.
void TestWheeld::anAdapterThatComesLateIsOpenedAndConnects() {
    NotifySocket manager(m_dir.filePath(QStringLiteral("notify")));
    QVERIFY(startedBySystemd(manager));
    const QString config = m_dir.filePath(QStringLiteral("lab.ini"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[service]\nconnect=true\n");
    file.close();
    const QString link = m_dir.filePath(QStringLiteral("usb-late-wheel"));
    QVERIFY2(start(link, {"--config", config}), m_log.constData());
    const QByteArray port = "Port 1 " + link.toUtf8() + ": ";
    QTRY_VERIFY(manager.received("READY=1"));
    QCOMPARE(manager.statuses().last(), port + "waiting for the device");
    QTRY_VERIFY2(log().contains("waiting for " + link.toUtf8() + " to appear"), log().constData());
    const AlpacaClient::Reply refused = m_client->put(QStringLiteral("connect"));
    QCOMPARE(refused.error(), 0x500);
    QVERIFY2(refused.message().contains(link + QStringLiteral(" does not exist")),
             qPrintable(refused.message()));
    Pty pty;
    WheelOptions options = quickWheel();
    options.names = {"CLEAR   ", "RED     ", "GREEN   ", "BLUE    ", "DARK    "};
    WheelSimulator wheel(pty.masterFd(), options);
    QVERIFY(pointLink(link, pty.slavePath()));
    QTRY_COMPARE_WITH_TIMEOUT(manager.statuses().last(), port + "connected, at slot 1 (CLEAR)",
                              10000);
    QCOMPARE(wheel.received().first(), QStringLiteral("WSMODE"));
    QTRY_VERIFY(log().contains("Opened " + link.toUtf8()));
    QCOMPARE(log().count("waiting for"), 1);
    QCOMPARE(m_client->get(QStringLiteral("connected")).value(), QJsonValue(true));
}

// As systemd restarts a service its watchdog killed: the wheel on a pseudo-terminal (the
// simulator, a socat link to a remote wheel) stays, and the new service, which like systemd's
// runs unprivileged, opens it.
void TestWheeld::startedAgainAfterAKillItOpensAPseudoTerminalAgain() {
    Pty pty;
    WheelSimulator wheel(pty.masterFd(), quickWheel());
    QVERIFY(::chmod(QFile::encodeName(pty.slavePath()).constData(), 0666) == 0);
    // The pseudo-terminal is new: a lock file of its name is one that a killed process of an
    // earlier test left, which an unprivileged service may not remove if root made it.
    QFile::remove(QStringLiteral("/run/lock/LCK..") + pty.slavePath().mid(5).replace(u'/', u'_'));
    m_asNobody = true;
    QVERIFY2(start(pty.slavePath()), m_log.constData());
    m_service->kill();
    QVERIFY(m_service->waitForFinished(5000));
    m_log.clear();
    QVERIFY2(start(pty.slavePath()), m_log.constData());
    QVERIFY2(!log().contains("in use"), log().constData());
    QVERIFY(connectOverAlpaca());
    QCOMPARE(m_client->get(QStringLiteral("connected")).value(), QJsonValue(true));
    QCOMPARE(wheel.received().first(), QStringLiteral("WSMODE"));
}

VEK_TEST(TestWheeld)
#include "tst_wheeld.moc"
