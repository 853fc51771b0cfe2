#include "AlpacaClient.h"
#include "Programs.h"
#include "Pty.h"
#include "TestMain.h"
#include "WheelSimulator.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <csignal>
#include <cstdio>
#include <memory>

using namespace std::chrono_literals;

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

private:
    // The service on port 1 = the given path, serving Alpaca on a free port.
    bool start(const QString& port1, const QStringList& more = {});
    QByteArray log();
    QByteArray mappedFiles() const;

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_service;
    std::unique_ptr<AlpacaClient> m_client;
    QByteArray m_log;
    quint16 m_port = 0;
    QString m_stateDirectory; // as systemd gives it; none when empty
};

namespace {

quint16 freeTcpPort() {
    QTcpServer probe;
    return probe.listen(QHostAddress(QHostAddress::LocalHost), 0) ? probe.serverPort() : 0;
}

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
            name == u"QT_QPA_PLATFORM" || name == u"STATE_DIRECTORY")
            environment.remove(name);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    return environment;
}

QString wheeld() {
    return vektest::program(QStringLiteral(VEK_WHEELD_PATH));
}

bool connectingDone(AlpacaClient& client) {
    const AlpacaClient::Reply r = client.get(QStringLiteral("connecting"));
    return r.error() == 0 && r.value() == QJsonValue(false);
}

} // namespace

void TestWheeld::init() {
    QVERIFY(m_dir.isValid());
    m_log.clear();
    m_stateDirectory.clear();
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
    m_port = freeTcpPort();
    m_service = std::make_unique<QProcess>();
    QProcessEnvironment environment = serviceEnvironment(m_dir.path());
    if (!m_stateDirectory.isEmpty())
        environment.insert(QStringLiteral("STATE_DIRECTORY"), m_stateDirectory);
    m_service->setProcessEnvironment(environment);
    vektest::start(*m_service, wheeld(),
                   QStringList{"--port", "1=" + port1, "--alpaca", QString::number(m_port)} + more);
    m_client = std::make_unique<AlpacaClient>(m_port);
    return QTest::qWaitFor([this] { return log().contains("served at"); }, 10000);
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
    WheelOptions options;
    options.motionTime = 20ms;
    options.names = {"CLEAR   ", "RED     ", "GREEN   ", "BLUE    ", "DARK    "};
    WheelSimulator wheel(pty.masterFd(), options);
    QVERIFY2(start(pty.slavePath()), m_log.constData());
    QCOMPARE(m_client->put(QStringLiteral("connect")).error(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(connectingDone(*m_client), 10000);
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
    WheelOptions options;
    options.motionTime = 20ms;
    auto wheel = std::make_unique<WheelSimulator>(first->masterFd(), options);
    QVERIFY(pointLink(link, first->slavePath()));
    QVERIFY2(start(link), m_log.constData());
    QCOMPARE(m_client->put(QStringLiteral("connect")).error(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(connectingDone(*m_client), 10000);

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
    WheelOptions options;
    options.motionTime = 20ms;
    WheelSimulator wheel(pty.masterFd(), options);
    QVERIFY2(start(pty.slavePath()), m_log.constData());
    QCOMPARE(m_client->put(QStringLiteral("connect")).error(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(connectingDone(*m_client), 10000);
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
    QVERIFY(holder.bind(QHostAddress(QHostAddress::LocalHost), 32227));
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
    WheelOptions options;
    options.motionTime = 20ms;
    WheelSimulator wheel(pty.masterFd(), options);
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
    WheelOptions options;
    options.motionTime = 20ms;
    WheelSimulator wheel(pty.masterFd(), options);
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

VEK_TEST(TestWheeld)
#include "tst_wheeld.moc"
