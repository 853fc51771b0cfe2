/*
 * Runs the built executables as child processes and judges them purely from outside: by their INDI
 * answers over TCP, their standard error, their exit status and what a simulated wheel receives. A
 * test prepares the arguments or a settings file, starts the program in a cleaned environment, and
 * waits for a log line before it goes further, since that line tells when the server is up or has
 * failed. The process and its collected log are members, so that cleanup can end a program
 * whichever way the test finished.
 */
#include "Addresses.h"
#include "IndiClient.h"
#include "Programs.h"
#include "Pty.h"
#include "TestMain.h"
#include "WheelSimulator.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace std::chrono_literals;

// The panel and the service, each started as its user or systemd starts it, serving the wheel
// as an INDI device; a whole session with clients written from the protocol document, the
// wheel simulator on a pseudo-terminal at the far end of port 1.
class TestIndiPrograms : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void aSessionWithEachProgram_data();
    void aSessionWithEachProgram();
    void portTakenIsSaid_data();
    void portTakenIsSaid();

private:
    QByteArray log();

    // Shared by all tests of the class and handed to the programs as their configuration home, so
    // whatever one row writes here is visible to the next until cleanup removes it.
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_program;
    QByteArray m_log;
};

namespace {

using Got = IndiClient::Got;

using vektest::freeTcpPort;

// Keeps the developer's machine out of the test: port mappings and display variables are dropped,
// and settings are looked up under the given folder. The offscreen platform lets the panel run
// without a display. Removing entries inside the loop is fine because keys() returns a separate
// list.
QProcessEnvironment environment(const QString& configHome) {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString& name : e.keys())
        if (name.startsWith(u"VEK_COM") || name == u"DISPLAY" || name == u"WAYLAND_DISPLAY")
            e.remove(name);
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    e.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    return e;
}

bool write(const QString& path, const QByteArray& contents) {
    // QFile does not create missing folders, and the panel's settings lie one level below the
    // configuration home.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

QString wheeld() {
    return vektest::program(QStringLiteral(VEK_WHEELD_PATH));
}

QString panel() {
    return vektest::program(QStringLiteral(VEK_CONTROLLER_PATH));
}

struct Program {
    QString path;
    QString name;
    // Also decides how a settings file reaches the program and which form its log lines take.
    bool service = false;
};

// Gives each slot update since the mark as "State value", for instance "Busy 1" and then "Ok 3".
QStringList slotStates(const IndiClient& c, qsizetype mark) {
    return c.states(mark, "setNumberVector", "FILTER_SLOT", "FILTER_SLOT_VALUE");
}

} // namespace

void TestIndiPrograms::init() {
    QVERIFY(m_dir.isValid());
    m_log.clear();
}

// A program may still be running here, either because a check failed halfway or because the panel
// is meant to stay up when its port is taken. The panel's settings folder goes as well, or a later
// panel row would pick up the [indi] section and serve more than its arguments ask for.
void TestIndiPrograms::cleanup() {
    if (m_program && m_program->state() != QProcess::NotRunning) {
        m_program->kill();
        m_program->waitForFinished();
    }
    m_program.reset();
    QDir(m_dir.filePath(QStringLiteral("vek-controller"))).removeRecursively();
}

QByteArray TestIndiPrograms::log() {
    // Reading takes the bytes out of the process's buffer, so they are collected in m_log;
    // repeated checks then see the whole log and not just the newest part.
    if (m_program)
        m_log += m_program->readAllStandardError();
    return m_log;
}

void TestIndiPrograms::aSessionWithEachProgram_data() {
    QTest::addColumn<bool>("service");
    QTest::addColumn<bool>("settingsFile"); // else --indi
    QTest::addColumn<QString>("device");
    QTest::newRow("vek-controller --indi") << false << false << "VEK Solvane";
    QTest::newRow("vek-controller, [indi] in its settings") << false << true << "Dome Wheel";
    QTest::newRow("vek-wheeld --indi, and nothing else to serve") << true << false << "VEK Solvane";
    QTest::newRow("vek-wheeld, [indi] in its --config file") << true << true << "Dome Wheel";
}

// Asked for, connected, moved up and down, renamed and disconnected over INDI, with a second
// client watching; the program's log lines come to the clients as messages.
void TestIndiPrograms::aSessionWithEachProgram() {
    QFETCH(bool, service);
    QFETCH(bool, settingsFile);
    QFETCH(QString, device);
    const Program program =
        service ? Program{wheeld(), "vek-wheeld", true} : Program{panel(), "vek-controller", false};
    Pty pty;
    WheelOptions options;
    options.motionTime = 20ms;
    options.names = {"CLEAR   ", "RED     ", "GREEN   ", "BLUE    ", "DARK    "};
    WheelSimulator wheel(pty.masterFd(), options);
    // Chosen in advance because the program must be told the port before it starts, and the
    // clients must know where to connect.
    const quint16 port = freeTcpPort();
    QStringList arguments{"--port", "1=" + pty.slavePath()};
    const QByteArray settings = "[indi]\nlisten=127.0.0.1:" + QByteArray::number(port) +
                                "\ndevice=" + device.toUtf8() + "\n";
    // The panel finds its file by itself under the configuration home, so the path must match the
    // place it looks in. The service is given its path with --config, so that name is free.
    const QString settingsPath =
        service ? m_dir.filePath(QStringLiteral("dome.ini"))
                : m_dir.filePath(QStringLiteral("vek-controller/vek-controller.ini"));
    if (settingsFile) {
        QVERIFY(write(settingsPath, settings));
        if (service)
            arguments << "--config" << settingsPath;
    } else {
        arguments << "--indi" << QString::number(port);
    }
    m_program = std::make_unique<QProcess>();
    m_program->setProcessEnvironment(environment(m_dir.path()));
    vektest::start(*m_program, program.path, arguments);
    QTRY_VERIFY_WITH_TIMEOUT(log().contains("served at"), 10000);
    // The wait above accepts any "served at" line; this check then pins down device, address and
    // port. log() runs first, so m_log is up to date if the failure text is needed.
    QVERIFY2(log().contains(QStringLiteral("INDI device \"%1\" served at 127.0.0.1:%2")
                                .arg(device)
                                .arg(port)
                                .toUtf8()),
             m_log.constData());

    IndiClient c(port);
    IndiClient watcher(port);
    c.getProperties();
    watcher.getProperties(device);
    // Nine elements answer the query while the wheel is disconnected. FILTER_NAME is not defined
    // until the connect below.
    QTRY_COMPARE(watcher.received().size(), 9);
    const Got driver = watcher.since(0, "defTextVector", "DRIVER_INFO").value(0);
    QCOMPARE(driver["device"], device);
    QCOMPARE(driver.value("DRIVER_EXEC"), program.name);
    // In INDI's bit mask of driver interfaces, 16 is the filter wheel.
    QCOMPARE(driver.value("DRIVER_INTERFACE"), QStringLiteral("16"));

    qsizetype mark = watcher.mark();
    c.newVector("Switch", device, "CONNECTION", {{"CONNECT", "On"}, {"DISCONNECT", "Off"}});
    // The definition of FILTER_NAME is the sign that connecting has finished. The plain comparison
    // after it relies on "Ok On" having arrived no later than that definition.
    QTRY_VERIFY_WITH_TIMEOUT(!watcher.since(mark, "defTextVector", "FILTER_NAME").isEmpty(), 10000);
    QCOMPARE(watcher.states(mark, "setSwitchVector", "CONNECTION", "CONNECT"),
             (QStringList{"Busy On", "Ok On"}));
    QCOMPARE(
        watcher.since(mark, "defTextVector", "FILTER_NAME").first().value("FILTER_SLOT_NAME_5"),
        QStringLiteral("DARK"));
    // From slot 1 the expected pairs are "Busy 1", "Ok 3", then "Busy 3", "Ok 5", then "Busy 5",
    // "Ok 1": while moving, the vector still carries the slot being left. The position is
    // therefore read before the request is sent.
    for (int slot : {3, 5, 1}) {
        mark = watcher.mark();
        const QString before = QString::number(wheel.position());
        c.newVector("Number", device, "FILTER_SLOT",
                    {{"FILTER_SLOT_VALUE", QString::number(slot)}});
        QTRY_COMPARE(slotStates(watcher, mark),
                     (QStringList{"Busy " + before, QStringLiteral("Ok %1").arg(slot)}));
        QCOMPARE(wheel.position(), slot);
    }
    c.newVector("Text", device, "FILTER_NAME", {{"FILTER_SLOT_NAME_2", "h-alpha"}});
    // The wheel holds names as eight characters in capitals, so the seven letters sent come back
    // with one space added. Index 1 is slot 2.
    QTRY_COMPARE(wheel.names()[1], QStringLiteral("H-ALPHA "));
    QTRY_VERIFY(watcher.messages().contains(QStringLiteral("[INFO] At slot 3 (GREEN).")));
    if (service)
        QVERIFY2(log().contains("<6>At slot 3 (GREEN)."), m_log.constData());

    mark = watcher.mark();
    c.newVector("Switch", device, "CONNECTION", {{"DISCONNECT", "On"}});
    QTRY_COMPARE(watcher.since(mark, "delProperty").size(), 2);
    QTRY_COMPARE(wheel.received().last(), QStringLiteral("WEXITS"));
    // On Unix this sends SIGTERM, so status 0 shows that the program ends in an orderly way when
    // asked to.
    m_program->terminate();
    QVERIFY(m_program->waitForFinished(vektest::limit(5000)));
    QCOMPARE(m_program->exitCode(), 0);
}

void TestIndiPrograms::portTakenIsSaid_data() {
    QTest::addColumn<bool>("service");
    QTest::newRow("vek-controller") << false;
    QTest::newRow("vek-wheeld") << true;
}

// Another program holds the port: the panel says so and goes on; the service says so and
// ends with status 1.
void TestIndiPrograms::portTakenIsSaid() {
    QFETCH(bool, service);
    // Port 0 lets the system pick a free port, and the holder keeps listening until the test
    // returns, so the program cannot get it.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress(QHostAddress::LocalHost), 0));
    Pty pty;
    m_program = std::make_unique<QProcess>();
    m_program->setProcessEnvironment(environment(m_dir.path()));
    vektest::start(
        *m_program, service ? wheeld() : panel(),
        {"--port", "1=" + pty.slavePath(), "--indi", QString::number(holder.serverPort())});
    // Ends after the colon because the reason that follows is not part of the check.
    const QByteArray said =
        "The INDI server cannot start on 127.0.0.1:" + QByteArray::number(holder.serverPort()) +
        ": ";
    QTRY_VERIFY_WITH_TIMEOUT(log().contains(said), 10000);
    if (service) {
        QTRY_COMPARE(m_program->state(), QProcess::NotRunning);
        QCOMPARE(m_program->exitCode(), 1);
    } else {
        QCOMPARE(m_program->state(), QProcess::Running); // its box waits for the user
    }
}

VEK_TEST(TestIndiPrograms)
#include "tst_indiprograms.moc"
