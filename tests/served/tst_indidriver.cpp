/*
 * Drives the INDI driver through a whole session, and through the ways it can come by its port at
 * start, checking what it says as INDI elements, what it logs and what the simulated wheel
 * received. Each test builds an environment around one temporary directory, starts a driver in it,
 * asks for the properties and waits for a definition before it checks values. The session test
 * keeps one wheel across two drivers, so that the second must find what the first saved. The
 * table-driven test writes the files itself beforehand and looks at the first DEVICE_PORT
 * definition. Both rely on the folder being emptied before they run.
 */
#include "DriverProcess.h"
#include "IndiClient.h"
#include "Pty.h"
#include "TestMain.h"
#include "WheelSimulator.h"
#include "keeping/SavedConfig.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using namespace std::chrono_literals;

// The INDI driver as an INDI server runs it: started without arguments, the server's elements
// on its standard input, its own read from its standard output as the stream of elements it
// is, its log on standard error; the wheel simulator on a pseudo-terminal that the
// environment maps to port 2, so that it is one of the machine's serial devices.
class TestIndiDriver : public QObject {
    Q_OBJECT
private slots:
    void init();
    void aSessionAsAnIndiServerRunsIt();
    void savedPortAtStart_data();
    void savedPortAtStart();

private:
    QTemporaryDir m_dir;
};

namespace {

using Got = IndiClient::Got;
using driverprocess::Driver;
using driverprocess::environment;
const QString DriverDevice = driverprocess::Device;

// The names are written as the wheel holds them, padded to eight characters; clients are shown
// them trimmed, so "GREEN   " is compared as "GREEN".
WheelOptions wheelWithNames() {
    WheelOptions options;
    options.motionTime = 20ms;
    options.names = {"CLEAR   ", "RED     ", "GREEN   ", "BLUE    ", "DARK    "};
    return options;
}

// Keeps the members in the order they came, so comparing the list checks order and completeness as
// well as values: a switch CONFIG_LOAD that is off gives "CONFIG_LOAD=Off".
QStringList memberNames(const Got& vector) {
    QStringList names;
    for (const Got& member : vector.children)
        names.append(member["name"] + u'=' + member.text.trimmed());
    return names;
}

} // namespace

// Qt Test calls this before each test function and each data row. The directory outlives them all,
// so a configuration saved by one would otherwise give the next its port.
void TestIndiDriver::init() {
    QVERIFY(m_dir.isValid());
    QDir(m_dir.filePath(QStringLiteral("vek-controller"))).removeRecursively();
}

// Definitions; the port chosen from SYSTEM_PORTS; connected, moved and renamed; DEBUG on and
// off; the configuration saved, and a fresh driver that starts on its port, with DEBUG off
// until it is loaded; each driver ended by closing its input, the wheel told to leave serial
// mode.
void TestIndiDriver::aSessionAsAnIndiServerRunsIt() {
    // Declared outside the block below, because both drivers talk to this one wheel at the same
    // path.
    Pty pty;
    WheelSimulator wheel(pty.masterFd(), wheelWithNames());
    const QString wheelPath = pty.slavePath();
    QProcessEnvironment env = environment(m_dir.path(), wheelPath);
    // Port 1 is given a path where nothing exists, so the wheel can only be reached once a client
    // picks its port.
    env.insert(QStringLiteral("VEK_COM1"), m_dir.filePath(QStringLiteral("no-adapter")));
    {
        // The block ends the first driver's life before the second is started on the same port and
        // folder.
        Driver d(env);
        // A server passes on what may be for another driver: it is not answered.
        d.send("<getProperties version=\"1.7\" device=\"CCD Simulator\"/>\n");
        d.getProperties();
        // DEBUG is the last of the nine definitions expected below, so once it is in, the whole
        // list can be compared without waiting again.
        QTRY_VERIFY_WITH_TIMEOUT(!d.since(0, "defSwitchVector", "DEBUG").isEmpty(), 10000);
        // The exact list also shows that the request for the other device added nothing, and that
        // the wheel's own vectors are not defined before a connect.
        QCOMPARE(d.tags(),
                 (QStringList{"defSwitchVector CONNECTION", "defTextVector DRIVER_INFO",
                              "defTextVector DEVICE_PORT", "defSwitchVector SYSTEM_PORTS",
                              "defSwitchVector CONNECTION_MODE", "defSwitchVector DEVICE_BAUD_RATE",
                              "defSwitchVector DEVICE_AUTO_SEARCH",
                              "defSwitchVector CONFIG_PROCESS", "defSwitchVector DEBUG"}));
        for (const Got& got : d.since(0, "defSwitchVector") + d.since(0, "defTextVector"))
            QCOMPARE(got["device"], DriverDevice);
        QCOMPARE(d.value("DRIVER_INFO", "DRIVER_EXEC"), QStringLiteral("indi_vek_wheel"));
        QCOMPARE(d.since(0, "defTextVector", "DEVICE_PORT").value(0)["perm"], QStringLiteral("rw"));
        const Got ports = d.since(0, "defSwitchVector", "SYSTEM_PORTS").value(0);
        QCOMPARE(ports["rule"], QStringLiteral("AtMostOne"));
        // The wheel's port is offered but not chosen, as port 1 still has the other path.
        QCOMPARE(ports.value(wheelPath), QStringLiteral("Off"));
        QCOMPARE(memberNames(d.since(0, "defSwitchVector", "CONNECTION_MODE").value(0)),
                 QStringList{"CONNECTION_SERIAL=On"});
        QCOMPARE(d.value("DEVICE_BAUD_RATE", "19200"), QStringLiteral("On"));
        QCOMPARE(d.value("DEVICE_AUTO_SEARCH", "INDI_DISABLED"), QStringLiteral("On"));
        QCOMPARE(memberNames(d.since(0, "defSwitchVector", "CONFIG_PROCESS").value(0)),
                 (QStringList{"CONFIG_LOAD=Off", "CONFIG_SAVE=Off", "CONFIG_DEFAULT=Off",
                              "CONFIG_PURGE=Off"}));
        QCOMPARE(d.value("DEBUG", "DISABLE"), QStringLiteral("On"));

        d.newVector("Switch", "SYSTEM_PORTS", {{wheelPath, "On"}});
        QTRY_COMPARE(d.value("DEVICE_PORT", "PORT"), wheelPath);
        QTRY_COMPARE(d.value("SYSTEM_PORTS", wheelPath), QStringLiteral("On"));
        // Switched on before the connect and the move, since the command sent to the wheel is
        // looked for in the log further down.
        d.newVector("Switch", "DEBUG", {{"ENABLE", "On"}});
        d.newVector("Switch", "CONNECTION", {{"CONNECT", "On"}, {"DISCONNECT", "Off"}});
        QTRY_VERIFY_WITH_TIMEOUT(!d.since(0, "defTextVector", "FILTER_NAME").isEmpty(), 10000);
        QCOMPARE(d.value("FILTER_NAME", "FILTER_SLOT_NAME_3"), QStringLiteral("GREEN"));
        // lastSet gives the state, a space and the message, so "Ok " is an Ok that carries no
        // message.
        QCOMPARE(d.lastSet("setSwitchVector", "CONNECTION"), QStringLiteral("Ok "));

        d.newVector("Number", "FILTER_SLOT", {{"FILTER_SLOT_VALUE", "3"}});
        QTRY_COMPARE(d.value("FILTER_SLOT", "FILTER_SLOT_VALUE"), QStringLiteral("3"));
        QTRY_COMPARE(d.lastSet("setNumberVector", "FILTER_SLOT"), QStringLiteral("Ok "));
        QCOMPARE(wheel.position(), 3);
        // The log arrives on another stream than the elements, so an Ok on the slot does not mean
        // that its line is in yet.
        QTRY_VERIFY(d.log().contains("At slot 3 (GREEN)."));
        QVERIFY2(d.log().contains(" > WGOTO3\n"), d.log().constData());

        d.newVector("Switch", "DEBUG", {{"DISABLE", "On"}});
        QTRY_COMPARE(d.value("DEBUG", "DISABLE"), QStringLiteral("On"));
        // A slot not visited before: the log still holds WGOTO3 from the earlier move, so only a
        // new command can tell whether traffic is still logged.
        d.newVector("Number", "FILTER_SLOT", {{"FILTER_SLOT_VALUE", "4"}});
        QTRY_VERIFY(d.log().contains("At slot 4 (BLUE)."));
        // Meaningful only after the wait for the arrival line; checked sooner, it would pass
        // merely because the move had not been made.
        QVERIFY2(!d.log().contains("WGOTO4"), d.log().constData());

        // Slot 2 is index 1 in the wheel's names. "h-alpha" is stored in capitals and padded to
        // eight, "H-ALPHA ", and told to the client without the padding.
        d.newVector("Text", "FILTER_NAME", {{"FILTER_SLOT_NAME_2", "h-alpha"}});
        QTRY_COMPARE(wheel.names()[1], QStringLiteral("H-ALPHA "));
        QTRY_COMPARE(d.value("FILTER_NAME", "FILTER_SLOT_NAME_2"), QStringLiteral("H-ALPHA"));

        // Needs no wait of its own: the answer to the save below must say "DEBUG on".
        d.newVector("Switch", "DEBUG", {{"ENABLE", "On"}});
        d.newVector("Switch", "CONFIG_PROCESS", {{"CONFIG_SAVE", "On"}});
        const QString saved = m_dir.filePath(QStringLiteral("vek-controller/"
                                                            "vek-controller.config.json"));
        QTRY_COMPARE(
            d.lastSet("setSwitchVector", "CONFIG_PROCESS"),
            QStringLiteral("Ok Saved in %1: the port %2, DEBUG on.").arg(saved, wheelPath));
        QVERIFY(d.endedByClosingItsInput());
        QVERIFY(!d.malformed());
        // Retried because the simulator may read the last command only after the driver has ended.
        QTRY_COMPARE(wheel.received().last(), QStringLiteral("WEXITS"));
        QVERIFY2(d.log().contains("The INDI server closed the driver's input."),
                 d.log().constData());
    }

    // Nothing else names port 1 now: the saved port is the driver's from its start.
    env.remove(QStringLiteral("VEK_COM1"));
    Driver d(env);
    d.getProperties();
    QTRY_VERIFY_WITH_TIMEOUT(!d.since(0, "defSwitchVector", "DEBUG").isEmpty(), 10000);
    QCOMPARE(d.value("DEVICE_PORT", "PORT"), wheelPath);
    QCOMPARE(d.value("DEBUG", "DISABLE"), QStringLiteral("On"));
    d.newVector("Switch", "CONFIG_PROCESS", {{"CONFIG_LOAD", "On"}});
    QTRY_VERIFY(d.lastSet("setSwitchVector", "CONFIG_PROCESS").startsWith(u"Ok Loaded from "));
    QTRY_COMPARE(d.value("DEBUG", "ENABLE"), QStringLiteral("On"));
    d.newVector("Switch", "CONNECTION", {{"CONNECT", "On"}, {"DISCONNECT", "Off"}});
    QTRY_VERIFY_WITH_TIMEOUT(!d.since(0, "defTextVector", "FILTER_NAME").isEmpty(), 10000);
    d.newVector("Number", "FILTER_SLOT", {{"FILTER_SLOT_VALUE", "5"}});
    // The second driver has a log of its own, so the WGOTO5 looked for next shows that loading the
    // configuration turned the traffic log back on.
    QTRY_COMPARE(wheel.position(), 5);
    QTRY_VERIFY(d.log().contains(" > WGOTO5\n"));
    QVERIFY(d.endedByClosingItsInput());
    QTRY_COMPARE(wheel.received().last(), QStringLiteral("WEXITS"));
}

void TestIndiDriver::savedPortAtStart_data() {
    // The rows use placeholders because the pseudo-terminal's path is not known until the test
    // body has opened it.
    QTest::addColumn<QStringList>("environment"); // NAME=VALUE; {missing} a path of nothing
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("port"); // {wheel}: the saved one
    QTest::addColumn<QString>("device");
    QTest::addColumn<QByteArray>("logged");
    QTest::newRow("nothing else names port 1")
        << QStringList() << QByteArray() << true << "{wheel}" << DriverDevice << QByteArray();
    // The saved file names the wheel's port in this row too, so getting the missing path shows
    // that the variable goes before it.
    QTest::newRow("VEK_COM1 names it") << QStringList{"VEK_COM1={missing}"} << QByteArray() << true
                                       << "{missing}" << DriverDevice << QByteArray();
    QTest::newRow("the settings file names it")
        << QStringList() << QByteArray("[ports]\n1={missing}\n") << true << "{missing}"
        << DriverDevice << QByteArray();
    QTest::newRow("a saved file that is not the program's")
        << QStringList{"VEK_COM1={missing}"} << QByteArray() << false << "{missing}" << DriverDevice
        << QByteArray("is not a saved configuration of this program (a port and whether the "
                      "traffic log is on); it is kept as it is, and nothing saved in it is used.");
    QTest::newRow("the server names the device")
        << QStringList{"INDIDEV=Dome Wheel"} << QByteArray() << true << "{wheel}"
        << "Dome Wheel" << QByteArray();
}

// The port a client saved stands in for port 1 only where nothing the user gave names it; the
// server's name for the driver, where it gives one, is the device's.
void TestIndiDriver::savedPortAtStart() {
    QFETCH(QStringList, environment);
    QFETCH(QByteArray, settings);
    QFETCH(bool, readable);
    QFETCH(QString, port);
    QFETCH(QString, device);
    QFETCH(QByteArray, logged);
    Pty pty;
    const QString missing = m_dir.filePath(QStringLiteral("no-adapter"));
    // Takes its text by value, so the replacing is done on a copy and the row's data stays as it
    // was.
    const auto filled = [&](QString text) {
        return text.replace(QLatin1String("{missing}"), missing)
            .replace(QLatin1String("{wheel}"), pty.slavePath());
    };
    const QString folder = m_dir.filePath(QStringLiteral("vek-controller"));
    QVERIFY(QDir().mkpath(folder));
    const SavedConfig saved(folder + QStringLiteral("/vek-controller.config.json"));
    // save() returns an empty string when it succeeds; false saves the traffic log as off.
    QCOMPARE(saved.save({pty.slavePath(), false}), QString());
    if (!readable) {
        QFile file(saved.path());
        // Opening for writing empties the file, so "[]" replaces the saved configuration: valid
        // JSON, but an array. The file is closed at the end of the block, which puts the bytes on
        // disk before the driver starts.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("[]") == 2);
    }
    if (!settings.isEmpty()) {
        QFile file(folder + QStringLiteral("/vek-controller.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(filled(QString::fromUtf8(settings)).toUtf8());
    }
    // The leading :: is needed because the fetched list named environment hides the function here.
    QProcessEnvironment env = ::environment(m_dir.path(), pty.slavePath());
    // Splits at the first "=" only, so a value may contain more of them: "INDIDEV=Dome Wheel" sets
    // INDIDEV to "Dome Wheel".
    for (const QString& variable : environment)
        env.insert(variable.section(u'=', 0, 0), filled(variable.section(u'=', 1)));
    Driver d(env);
    d.getProperties();
    QTRY_VERIFY_WITH_TIMEOUT(!d.since(0, "defTextVector", "DEVICE_PORT").isEmpty(), 10000);
    // The definition, not a later update, is what shows the port the driver started with.
    const Got devicePort = d.since(0, "defTextVector", "DEVICE_PORT").first();
    QCOMPARE(devicePort.value("PORT"), filled(port));
    QCOMPARE(devicePort["device"], device);
    QVERIFY2(d.log().contains(logged), d.log().constData());
    QVERIFY(d.endedByClosingItsInput());
}

VEK_TEST(TestIndiDriver)
#include "tst_indidriver.moc"
