#include "Addresses.h"
#include "Programs.h"
#include "Pty.h"
#include "TestMain.h"
#include "Version.h"
#include "app/CommandLine.h"
#include "link/PortDevices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// The real program, started as a user starts it, for everything it answers on the terminal:
// help, version, a bad command line, and the list of ports with the port map and the
// reasons a mapped device cannot be used.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void init();
    void helpAndVersion_data();
    void helpAndVersion();
    void badCommandLinesEndBeforeAnyWindow_data();
    void badCommandLinesEndBeforeAnyWindow();
    void listPortsFollowsThePortMap();
    void listPortsSaysWhenPermissionIsMissing();
    void traceFileThatCannotBeWritten();
    void servesAlpacaWhenAsked_data();
    void servesAlpacaWhenAsked();
    void noNetworkLibraryUnlessServing();
    void missingServerModuleIsExplained();
    void listenAddressWithANulServesNowhere();
    void servesWhileTheStartupBoxWaits();

    // How a run ends, its traffic log, its settings file and its environment, at their edges.
    void signalEndsTheRunAsClosingTheWindow_data();
    void signalEndsTheRunAsClosingTheWindow();
    void traceLogKeepsItsNewestPartUnderItsLimit();
    void traceLogOnAFullDiskIsReportedOnce();
    void traceLimitThatIsNoSize_data();
    void traceLimitThatIsNoSize();
    void settingsFileThatIsNoSettingsFile_data();
    void settingsFileThatIsNoSettingsFile();
    void textFromOutsideIsEchoedEscaped_data();
    void textFromOutsideIsEchoedEscaped();
    void portVariableThatNamesNoPort_data();
    void portVariableThatNamesNoPort();
    void optionGivenTwiceTakesTheLast_data();
    void optionGivenTwiceTakesTheLast();
    void driverServesNothingOnTheNetwork_data();
    void driverServesNothingOnTheNetwork();

private:
    struct Run {
        int exitCode = -1;
        QString out;
        QString err;
    };
    Run run(const QStringList& arguments, std::function<void()> inChild = {});
    void startPanel(QProcess& program, const QStringList& arguments);
    QString settingsPath() const;

    QTemporaryDir m_config;
    QProcessEnvironment m_environment;
};

namespace {
constexpr uid_t Nobody = 65534;

QString panel() {
    return vektest::program(QStringLiteral(VEK_CONTROLLER_PATH));
}

using vektest::freeTcpPort;
// The files mapped into a running program, as the system lists them.
QByteArray mappedFiles(const QProcess& program) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(program.processId()));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
}

} // namespace

void TestCommandLine::init() {
    QVERIFY(m_config.isValid());
    // No display: the answers on the terminal need none, and a window could not open.
    m_environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : m_environment.keys())
        if (name.startsWith(u"VEK_COM") || name == u"DISPLAY" || name == u"WAYLAND_DISPLAY" ||
            name == u"QT_QPA_PLATFORM")
            m_environment.remove(name);
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
    // No settings file from an earlier test: one that serves would change what a run does.
    QVERIFY(QDir(m_config.filePath(QStringLiteral("vek-controller"))).removeRecursively());
}

TestCommandLine::Run TestCommandLine::run(const QStringList& arguments,
                                          std::function<void()> inChild) {
    QProcess process;
    process.setProcessEnvironment(m_environment);
    if (inChild)
        process.setChildProcessModifier(inChild);
    vektest::start(process, panel(), arguments);
    Run result;
    if (!process.waitForFinished(vektest::limit(20000))) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

void TestCommandLine::helpAndVersion_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("help") << QStringList{"--help"}
                          << QStringList{"Usage:",         "--list-ports", "--port <N=PATH>",
                                         "--trace <FILE>", "VEK_COM<n>",   "[ports]"};
    QTest::newRow("help, short") << QStringList{"-h"} << QStringList{"--list-ports"};
    QTest::newRow("version")
        << QStringList{"--version"}
        << QStringList{QStringLiteral("VEK Controller %1\n").arg(QLatin1String(version::Text))};
}

void TestCommandLine::helpAndVersion() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, shown);
    const Run r = run(arguments);
    QCOMPARE(r.exitCode, 0);
    for (const QString& text : shown)
        QVERIFY2(r.out.contains(text), qPrintable(r.out));
}

void TestCommandLine::badCommandLinesEndBeforeAnyWindow_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    QTest::newRow("unknown option") << QStringList{"--colour"} << "Unknown option 'colour'";
    QTest::newRow("stray argument") << QStringList{"ttyUSB0"} << "Unexpected argument 'ttyUSB0'";
    const QString portForm = QStringLiteral("--port takes N=PATH");
    QTest::newRow("port without path") << QStringList{"--port", "1"} << portForm;
    QTest::newRow("port with empty path") << QStringList{"--port", "1="} << portForm;
    QTest::newRow("port zero") << QStringList{"--port", "0=/dev/ttyUSB0"} << portForm;
    QTest::newRow("port beyond 32767") << QStringList{"--port", "32768=/dev/ttyUSB0"} << portForm;
    QTest::newRow("port not a number") << QStringList{"--port", "one=/dev/ttyUSB0"} << portForm;
    QTest::newRow("port option without value") << QStringList{"--port"} << "Missing value after";
    QTest::newRow("trace without file") << QStringList{"--trace="} << "--trace needs a file";
    const QString listenForm = QStringLiteral("--alpaca: 'labpc:11111' is not [ADDRESS:]PORT");
    QTest::newRow("alpaca with a host name")
        << QStringList{"--alpaca", "labpc:11111"} << listenForm;
    QTest::newRow("alpaca port 0")
        << QStringList{"--alpaca", "0"} << "--alpaca: '0' is not [ADDRESS:]PORT";
    QTest::newRow("indi with a host name")
        << QStringList{"--indi", "labpc:7624"} << "--indi: 'labpc:7624' is not [ADDRESS:]PORT";
}

void TestCommandLine::driverServesNothingOnTheNetwork_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error"); // empty: taken
    QTest::newRow("nothing, as an INDI server starts it") << QStringList() << "";
    QTest::newRow("a port and a traffic log, by hand")
        << QStringList{"--port", "1=/dev/ttyUSB0", "--trace", "-"} << "";
    QTest::newRow("an INDI server of its own")
        << QStringList{"--indi", "7625"} << "Unknown option 'indi'.";
    QTest::newRow("Alpaca") << QStringList{"--alpaca", "11111"} << "Unknown option 'alpaca'.";
    QTest::newRow("the service's settings file")
        << QStringList{"--config", "/etc/vek-wheeld/dome.ini"} << "Unknown option 'config'.";
}

// The driver's server serves it; the settings are the user's, as the panel's are.
void TestCommandLine::driverServesNothingOnTheNetwork() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    CommandLine commandLine(Program::Driver);
    const std::optional<StartOptions> options =
        commandLine.parse(QStringList{"indi_vek_wheel"} + arguments);
    QCOMPARE(commandLine.errorText(), error);
    QCOMPARE(options.has_value(), error.isEmpty());
    if (options)
        QVERIFY(options->listen.isEmpty() && options->config.isEmpty());
}

// Exit status 2 and the reason, without a display: had the program gone on to open its
// window, it would have failed for want of one instead.
void TestCommandLine::badCommandLinesEndBeforeAnyWindow() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    const Run r = run(arguments);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(said), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("Try 'vek-controller --help'")), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
}

// Port 1 from the settings file, port 2 from the environment over the file, port 3 from the
// command line over both; each with its source and whether its device can be used.
void TestCommandLine::listPortsFollowsThePortMap() {
    Pty port1;
    Pty port3;
    QDir().mkpath(m_config.filePath(QStringLiteral("vek-controller")));
    QFile settings(m_config.filePath(QStringLiteral("vek-controller/vek-controller.ini")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[ports]\n1=" + QFile::encodeName(port1.slavePath()) +
                   "\n2=/nonexistent/from-file\n3=/nonexistent/from-file\nwheel=/dev/ttyUSB9\n");
    settings.close();
    m_environment.insert(QStringLiteral("VEK_COM2"), QStringLiteral("/nonexistent/from-env"));
    m_environment.insert(QStringLiteral("VEK_COM3"), QStringLiteral("/nonexistent/from-env"));

    const Run r = run({"--list-ports", "--port", "3=" + port3.slavePath()});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(
        r.out.contains(
            QStringLiteral("port 1: %1 (settings file)\n    can be opened").arg(port1.slavePath())),
        qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral("port 2: /nonexistent/from-env (environment)\n"
                                           "    Port 2 is /nonexistent/from-env, which does not "
                                           "exist.")),
             qPrintable(r.out));
    QVERIFY2(
        r.out.contains(
            QStringLiteral("port 3: %1 (command line)\n    can be opened").arg(port3.slavePath())),
        qPrintable(r.out));
    QVERIFY(r.out.contains(m_config.filePath(QStringLiteral("vek-controller/vek-controller.ini"))));
    QVERIFY(r.out.contains(QStringLiteral("serial devices")) ||
            r.out.contains(QStringLiteral("Serial devices found")));
    // The line of the file that names no port is reported, and the rest still counts.
    QVERIFY2(r.err.contains(QStringLiteral("[ports] wheel=/dev/ttyUSB9 ignored")),
             qPrintable(r.err));
}

// A device the program may not open. Run as root, the program is started as the user nobody
// (root may open anything), and the device keeps its group with read and write for it; run
// as an ordinary user, the device stays the user's own but only its group may use it. Either
// way the program really is refused, and it must name the device's group and how to join it.
void TestCommandLine::listPortsSaysWhenPermissionIsMissing() {
    Pty device;
    const QByteArray path = QFile::encodeName(device.slavePath());
    const bool root = ::geteuid() == 0;
    struct stat before {};
    QCOMPARE(::stat(path.constData(), &before), 0);
    QCOMPARE(::chmod(path.constData(), root ? 0660 : 0060), 0);
    const Run r = run({"--list-ports", "--port", "1=" + device.slavePath()}, [root] {
        if (root && (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0))
            ::_exit(99);
    });
    ::chmod(path.constData(), before.st_mode & 07777);
    QCOMPARE(r.exitCode, 0);
    const QString group = portdevices::ownerGroup(device.slavePath());
    QVERIFY(!group.isEmpty());
    QVERIFY2(r.out.contains(QStringLiteral("Port 1 is %1, which you may not open: permission "
                                           "denied.\n    It belongs to the group \"%2\". Join "
                                           "that group with:\n      sudo adduser ")
                                .arg(device.slavePath(), group)),
             qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral("then log out and log in again.")), qPrintable(r.out));
}

void TestCommandLine::traceFileThatCannotBeWritten() {
    const Run r = run({"--trace", "/nonexistent/dir/vek.log"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(
        r.err.contains(QStringLiteral("cannot write the traffic log to /nonexistent/dir/vek.log")),
        qPrintable(r.err));
}

void TestCommandLine::servesAlpacaWhenAsked_data() {
    QTest::addColumn<bool>("fromSettingsFile");
    QTest::newRow("--alpaca") << false;
    QTest::newRow("settings file") << true;
}

// The panel itself started as a user starts it, with the network device on: it says where it
// serves, and an Alpaca client gets its answer there.
void TestCommandLine::servesAlpacaWhenAsked() {
    QFETCH(bool, fromSettingsFile);
    const int port = freeTcpPort();
    QVERIFY(port > 0);
    Pty wheelSide; // port 1 opens, so no start-up box waits for a user
    QStringList arguments{"--port", "1=" + wheelSide.slavePath()};
    if (fromSettingsFile) {
        QDir().mkpath(m_config.filePath(QStringLiteral("vek-controller")));
        QFile settings(m_config.filePath(QStringLiteral("vek-controller/vek-controller.ini")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[alpaca]\nlisten=127.0.0.1:" + QByteArray::number(port) + "\n");
    } else {
        arguments << "--alpaca" << QString::number(port);
    }
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess program;
    program.setProcessEnvironment(m_environment);
    vektest::start(program, panel(), arguments);
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += program.readAllStandardError()).contains("served at"), 10000);
    QVERIFY2(said.contains("http://127.0.0.1:" + QByteArray::number(port) + "/"), said.constData());

    QTcpSocket client;
    client.connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(port));
    QVERIFY(client.waitForConnected(vektest::limit(5000)));
    client.write("GET /management/apiversions?ClientTransactionID=3 HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray answer;
    QTRY_VERIFY((answer += client.readAll()).contains("\"Value\":[1]"));
    QVERIFY(answer.startsWith("HTTP/1.1 200"));
    QVERIFY(answer.contains("\"ClientTransactionID\":3"));
    QVERIFY(mappedFiles(program).contains("vek-network.so"));
    program.terminate();
    QVERIFY(program.waitForFinished(vektest::limit(5000)));
}

// A run without the network device pays nothing for it: the network libraries are not even
// mapped.
void TestCommandLine::noNetworkLibraryUnlessServing() {
    Pty wheelSide;
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess program;
    program.setProcessEnvironment(m_environment);
    vektest::start(program, panel(), {"--port", "1=" + wheelSide.slavePath(), "--trace", "-"});
    QVERIFY(program.waitForStarted());
    // A byte from the wheel is logged from the event loop, so the program is past the point
    // where it loads the network device when it is asked to.
    QTRY_VERIFY(mappedFiles(program).contains("libQt6Widgets"));
    QVERIFY(::write(wheelSide.masterFd(), "*", 1) == 1);
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += program.readAllStandardError()).contains("< *"), 10000);
    const QByteArray maps = mappedFiles(program);
    QVERIFY2(!maps.contains("libQt6Network") && !maps.contains("vek-network"), maps.constData());
    program.terminate();
    QVERIFY(program.waitForFinished(vektest::limit(5000)));
}

// A program copied away from its server module still runs the panel, and says why it does
// not serve.
void TestCommandLine::missingServerModuleIsExplained() {
    QTemporaryDir elsewhere;
    const QString copy = elsewhere.filePath(QStringLiteral("vek-controller"));
    QVERIFY(QFile::copy(panel(), copy));
    Pty wheelSide;
    const int port = freeTcpPort();
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess program;
    program.setProcessEnvironment(m_environment);
    vektest::start(program, copy,
                   {"--port", "1=" + wheelSide.slavePath(), "--alpaca", QString::number(port)});
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += program.readAllStandardError()).contains("vek-network.so"),
                             10000);
    QVERIFY2(said.contains(
                 "The Alpaca server cannot start on 127.0.0.1:" + QByteArray::number(port) + ": "),
             said.constData());
    QCOMPARE(program.state(), QProcess::Running); // the panel goes on, its box waiting
    program.terminate();
    QVERIFY(program.waitForFinished(vektest::limit(5000)));
}

// Port 1 is missing, so the panel's start-up error waits in a box for a user who may never
// come: the network device answers meanwhile, and refuses only what would change the wheel.
void TestCommandLine::servesWhileTheStartupBoxWaits() {
    const int port = freeTcpPort();
    QProcess program;
    startPanel(program,
               {"--port", "1=/nonexistent/vek-adapter", "--alpaca", QString::number(port)});
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += program.readAllStandardError()).contains("served at"), 10000);
    const auto ask = [port](const QByteArray& request) {
        QTcpSocket client;
        client.connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(port));
        client.write(request);
        QByteArray answer;
        if (!QTest::qWaitFor([&] { return (answer += client.readAll()).contains("}"); }, 5000))
            answer += "(no whole answer within 5 s)";
        return answer;
    };
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    QVERIFY(
        ask("GET /management/apiversions HTTP/1.1\r\n" + host + "\r\n").contains("\"Value\":[1]"));
    const QByteArray connect =
        ask("PUT /api/v1/filterwheel/0/connect HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n");
    QVERIFY2(connect.contains("\"ErrorNumber\":1035"), connect.constData()); // 0x40B
    QCOMPARE(program.state(), QProcess::Running);
    program.terminate();
    QVERIFY(program.waitForFinished(vektest::limit(5000)));
}

// A settings-file address with a NUL in it, which the system's address reader would stop at
// and Qt would not read at all: the program says it ignores the line and serves nowhere.
void TestCommandLine::listenAddressWithANulServesNowhere() {
    const int port = freeTcpPort();
    QVERIFY(port > 0);
    QDir().mkpath(m_config.filePath(QStringLiteral("vek-controller")));
    QFile settings(m_config.filePath(QStringLiteral("vek-controller/vek-controller.ini")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[alpaca]\nlisten=127.0.0.1\\0\\xff\\xff:" + QByteArray::number(port) + "\n");
    settings.close();
    Pty wheelSide;
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess program;
    program.setProcessEnvironment(m_environment);
    vektest::start(program, panel(), {"--port", "1=" + wheelSide.slavePath(), "--trace", "-"});
    QVERIFY(program.waitForStarted());
    // A byte from the wheel is logged from the event loop: the program is past the point
    // where it would serve.
    QTRY_VERIFY(mappedFiles(program).contains("libQt6Widgets"));
    QVERIFY(::write(wheelSide.masterFd(), "*", 1) == 1);
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += program.readAllStandardError()).contains("< *"), 10000);
    QVERIFY2(said.contains("[alpaca] listen ignored: '127.0.0.1\\x00\xc3\xbf\xc3\xbf:" +
                           QByteArray::number(port) + "' is not [ADDRESS:]PORT"),
             said.constData());
    QVERIFY2(!said.contains("served at"), said.constData());
    QVERIFY(!mappedFiles(program).contains("vek-network"));
    QTcpSocket client;
    client.connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(port));
    QVERIFY(!client.waitForConnected(vektest::limit(5000)));
    QCOMPARE(client.error(), QAbstractSocket::ConnectionRefusedError);
    program.terminate();
    QVERIFY(program.waitForFinished(vektest::limit(5000)));
}

namespace {

// The lock file that Qt's serial port keeps for a device while it holds it: LCK.. and the
// device's name under /dev with "/" as "_", in the first lock folder it may write to.
QString serialLockFile(const QString& device) {
    const QString name = QStringLiteral("LCK..") + QString(device).remove(0, 5).replace(u'/', u'_');
    for (const char* folder : {"/var/lock", "/run/lock", "/tmp", "/var/tmp"}) {
        const QString path = QString::fromLatin1(folder) + u'/' + name;
        if (QFileInfo::exists(path))
            return path;
    }
    return QString();
}

// The lock file that the program holds for the device: a pseudo-terminal's number is free again
// once its last user has closed it, and the lock of a program still ending on another test's
// terminal of that number may not be gone yet.
QString lockFileHeldBy(const QString& device, qint64 pid) {
    const QString path = serialLockFile(device);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QString();
    return file.readLine().trimmed().toLongLong() == pid ? path : QString();
}

// All of it into the wheel's end of the line, as fast as the program takes it.
bool writeAll(int fd, const QByteArray& bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
        pollfd writable{fd, POLLOUT, 0};
        if (::poll(&writable, 1, 20000) != 1)
            return false;
        const ssize_t written = ::write(fd, bytes.constData() + done, bytes.size() - done);
        if (written < 0 && errno != EAGAIN)
            return false;
        done += std::max<ssize_t>(written, 0);
    }
    return true;
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void TestCommandLine::startPanel(QProcess& program, const QStringList& arguments) {
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(m_environment);
    vektest::start(program, panel(), arguments);
}

QString TestCommandLine::settingsPath() const {
    return m_config.filePath(QStringLiteral("vek-controller/vek-controller.ini"));
}

void TestCommandLine::signalEndsTheRunAsClosingTheWindow_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// Ended by a signal, the panel lets go of its port, lock file and all, so that the next user
// is not refused it; and as when its window is closed, it says nothing more to the wheel.
void TestCommandLine::signalEndsTheRunAsClosingTheWindow() {
    QFETCH(int, signalNumber);
    Pty wheelSide;
    QProcess program;
    startPanel(program, {"--port", "1=" + wheelSide.slavePath()});
    QString lock;
    QTRY_VERIFY_WITH_TIMEOUT(
        !(lock = lockFileHeldBy(wheelSide.slavePath(), program.processId())).isEmpty(), 10000);
    QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);
    QVERIFY(program.waitForFinished(vektest::limit(5000)));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY2(!QFileInfo::exists(lock), qPrintable(lock));
    char byte = 0;
    QCOMPARE(::read(wheelSide.masterFd(), &byte, 1), ssize_t(-1));
    QCOMPARE(errno, EAGAIN); // nothing came down the line
}

// A babbling line fills the log up to its limit, not the disk: a full file is moved aside to
// FILE.1 and begun anew with a line that says so, and the newest part is kept.
void TestCommandLine::traceLogKeepsItsNewestPartUnderItsLimit() {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("wheel.log"));
    const qint64 limit = 1024 * 1024;
    Pty wheelSide;
    QProcess program;
    startPanel(program,
               {"--port", "1=" + wheelSide.slavePath(), "--trace", log, "--trace-limit", "1"});
    QTRY_VERIFY_WITH_TIMEOUT(contents(log).contains(" - opened "), 10000);
    // Each of these bytes takes four characters in the log: three limits' worth in all.
    QVERIFY(writeAll(wheelSide.masterFd(), QByteArray(800 * 1024, '\x80') + "END"));
    QTRY_VERIFY_WITH_TIMEOUT(contents(log).contains("END"), 60000);

    QVERIFY2(QFileInfo(log).size() <= limit, qPrintable(QString::number(QFileInfo(log).size())));
    QVERIFY(QFileInfo(log + ".1").size() <= limit);
    QVERIFY(!QFileInfo::exists(log + ".2"));
    static const QRegularExpression continued(
        QStringLiteral("^ *[0-9]+\\.[0-9]{6} - log continued: it reached its limit of 1 MB, "
                       "and what came before is in %1\n")
            .arg(QRegularExpression::escape(log + ".1")));
    // The file moved aside is itself a continued one: an older FILE.1 was replaced.
    for (const QString& file : {log, log + ".1"})
        QVERIFY2(continued.match(QString::fromUtf8(contents(file).left(300))).hasMatch(),
                 qPrintable(file));
    program.terminate();
    QVERIFY(program.waitForFinished(vektest::limit(5000)));
}

// A log that cannot be written is said once on standard error; the panel goes on without it.
void TestCommandLine::traceLogOnAFullDiskIsReportedOnce() {
    Pty wheelSide;
    QProcess program;
    startPanel(program, {"--port", "1=" + wheelSide.slavePath(), "--trace", "/dev/full"});
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += program.readAllStandardError()).contains("traffic log"),
                             10000);
    QVERIFY(::write(wheelSide.masterFd(), "*\r\n", 3) == 3);
    program.terminate(); // the port closes: one more line for the log
    QVERIFY(program.waitForFinished(vektest::limit(5000)));
    QCOMPARE(program.exitCode(), 0);
    said += program.readAllStandardError();
    QVERIFY2(said.contains("vek-controller: the traffic log stops: cannot write to /dev/full: "),
             said.constData());
    QCOMPARE(said.count("traffic log"), 1);
}

void TestCommandLine::traceLimitThatIsNoSize_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    const QString form = QStringLiteral("--trace-limit takes a whole number of megabytes");
    QTest::newRow("zero") << QStringList{"--trace", "a.log", "--trace-limit", "0"} << form;
    QTest::newRow("not a number") << QStringList{"--trace", "a.log", "--trace-limit", "1G"} << form;
    QTest::newRow("without --trace")
        << QStringList{"--trace-limit", "5"} << "--trace-limit is the size of the traffic log";
}

void TestCommandLine::traceLimitThatIsNoSize() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    const Run r = run(arguments);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(said), qPrintable(r.err));
}

void TestCommandLine::settingsFileThatIsNoSettingsFile_data() {
    QTest::addColumn<bool>("fifo"); // or else a file of 65 MB
    QTest::addColumn<bool>("listPorts");
    QTest::addColumn<QString>("said");
    const QString notRegular = QStringLiteral("vek-controller.ini is not a regular file; it is "
                                              "ignored.");
    const QString tooLarge = QStringLiteral("vek-controller.ini is 68157440 bytes, more than a "
                                            "settings file can be (1048576 bytes); it is ignored.");
    QTest::newRow("FIFO, --list-ports") << true << true << notRegular;
    QTest::newRow("FIFO, the panel") << true << false << notRegular;
    QTest::newRow("65 MB, --list-ports") << false << true << tooLarge;
    QTest::newRow("65 MB, the panel") << false << false << tooLarge;
}

// A FIFO in the settings file's place held start-up until something wrote to it, and a huge
// file was read whole: both are now refused unread, and the run goes on without them.
void TestCommandLine::settingsFileThatIsNoSettingsFile() {
    QFETCH(bool, fifo);
    QFETCH(bool, listPorts);
    QFETCH(QString, said);
    QVERIFY(QDir().mkpath(m_config.filePath(QStringLiteral("vek-controller"))));
    if (fifo) {
        QCOMPARE(::mkfifo(QFile::encodeName(settingsPath()).constData(), 0600), 0);
    } else {
        QFile file(settingsPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(65 * 1024 * 1024)); // sparse: no disk taken
    }
    Pty wheelSide;
    QStringList arguments{"--port", "1=" + wheelSide.slavePath()};
    if (listPorts)
        arguments << "--list-ports";
    QProcess program;
    startPanel(program, arguments);
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += program.readAllStandardError()).contains(said.toUtf8()), 1000);
    if (!listPorts) { // the panel starts all the same, and opens its port
        QTRY_VERIFY_WITH_TIMEOUT(
            !lockFileHeldBy(wheelSide.slavePath(), program.processId()).isEmpty(), 10000);
        program.terminate();
    }
    QTRY_COMPARE_WITH_TIMEOUT(program.state(), QProcess::NotRunning, 5000);
    QCOMPARE(program.exitCode(), 0);
}

void TestCommandLine::textFromOutsideIsEchoedEscaped_data() {
    QTest::addColumn<QByteArray>("settingsFile"); // empty: none
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("shown");
    const QStringList listPorts{"--list-ports"};
    QTest::newRow("settings file: key")
        << QByteArray("[ports]\n\x1b[2Jwheel=/dev/ttyUSB9\n") << listPorts
        << "[ports] \\x1b[2Jwheel=/dev/ttyUSB9 ignored";
    QTest::newRow("settings file: device")
        << QByteArray("[ports]\n0=/dev/tty\x1b[2J\x07\n") << listPorts
        << "[ports] 0=/dev/tty\\x1b[2J\\x07 ignored";
    QTest::newRow("settings file: listen address")
        << QByteArray("[alpaca]\nlisten=\x1b[31m1\n") << listPorts
        << "[alpaca] listen ignored: '\\x1b[31m1' is not";
    QTest::newRow("port list: mapped device")
        << QByteArray() << QStringList{"--list-ports", "--port", "1=/nonexistent/\x1b[2J"}
        << "port 1: /nonexistent/\\x1b[2J (command line)";
    QTest::newRow("command line: --port") << QByteArray() << QStringList{"--port", "0=/dev/\x1b[2J"}
                                          << "'0=/dev/\\x1b[2J' is not of that form";
    QTest::newRow("command line: argument")
        << QByteArray() << QStringList{"\x1b[2J"} << "Unexpected argument '\\x1b[2J'";
    QTest::newRow("command line: option")
        << QByteArray() << QStringList{"--\x1b[2J"} << "Unknown option '\\x1b[2J'";
    QTest::newRow("command line: trace file")
        << QByteArray() << QStringList{"--trace", "/nonexistent/\x1b[2J"}
        << "cannot write the traffic log to /nonexistent/\\x1b[2J";
}

// What a message quotes of a file, a path or an argument cannot act on the terminal: an
// escape sequence in it is written out, not sent.
void TestCommandLine::textFromOutsideIsEchoedEscaped() {
    QFETCH(QByteArray, settingsFile);
    QFETCH(QStringList, arguments);
    QFETCH(QString, shown);
    if (!settingsFile.isEmpty()) {
        QVERIFY(QDir().mkpath(m_config.filePath(QStringLiteral("vek-controller"))));
        QFile file(settingsPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settingsFile);
    }
    const Run r = run(arguments);
    QVERIFY2((r.out + r.err).contains(shown), qPrintable(r.out + r.err));
}

void TestCommandLine::portVariableThatNamesNoPort_data() {
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    const QString noPort = QStringLiteral("names no port: the number after VEK_COM must be from 1 "
                                          "to 32767");
    QTest::newRow("VEK_COM0") << "VEK_COM0"
                              << "/dev/ttyUSB0" << QStringList() << noPort;
    QTest::newRow("VEK_COM-1") << "VEK_COM-1"
                               << "/dev/ttyUSB0" << QStringList() << noPort;
    QTest::newRow("VEK_COM99999") << "VEK_COM99999"
                                  << "/dev/ttyUSB0" << QStringList() << noPort;
    QTest::newRow("empty VEK_COM1") << "VEK_COM1"
                                    << "" << QStringList() << "is empty: it must name a device";
    QTest::newRow("VEK_COM0, --list-ports")
        << "VEK_COM0"
        << "/dev/ttyUSB0" << QStringList{"--list-ports"} << noPort;
}

// Refused as --port refuses such a number: with the variable named, before any window (there
// is no display to open one on).
void TestCommandLine::portVariableThatNamesNoPort() {
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    m_environment.insert(variable, value);
    const Run r = run(arguments);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(
        r.err.contains(
            QStringLiteral("vek-controller: the environment variable %1 %2").arg(variable, said)),
        qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
}

void TestCommandLine::optionGivenTwiceTakesTheLast_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("listed");
    QTest::newRow("--port 1 twice")
        << QStringList{"--list-ports", "--port", "1=/nonexistent/a", "--port", "1=/nonexistent/b"}
        << "--port 1 is given more than once; the last one, 1=/nonexistent/b, is used."
        << "port 1: /nonexistent/b (command line)";
    QTest::newRow("--alpaca twice")
        << QStringList{"--list-ports", "--alpaca", "11111", "--alpaca", "127.0.0.1:22222"}
        << "--alpaca is given more than once; the last one, 127.0.0.1:22222, is used."
        << "Port map";
    QTest::newRow("--indi twice") << QStringList{"--list-ports", "--indi", "7624", "--indi", "7625"}
                                  << "--indi is given more than once; the last one, 7625, is used."
                                  << "Port map";
}

void TestCommandLine::optionGivenTwiceTakesTheLast() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    QFETCH(QString, listed);
    const Run r = run(arguments);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.contains(QStringLiteral("vek-controller: ") + said), qPrintable(r.err));
    QVERIFY2(r.out.contains(listed), qPrintable(r.out));
}

VEK_TEST(TestCommandLine)
#include "tst_commandline.moc"
