#include "TestMain.h"
#include "link/PortMap.h"

#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

class TestPortMap : public QObject {
    Q_OBJECT

private slots:
    void init() {
        for (const char* variable : {"VEK_COM0", "VEK_COM1", "VEK_COM3", "VEK_COM5"})
            qunsetenv(variable);
    }

    // Each row names port 3 in some of the places; the first in precedence wins.
    void precedence_data() {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("commandLine"); // empty: not named there
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<QString>("settingsFile");
        QTest::addColumn<QString>("device"); // empty for no device
        QTest::addColumn<int>("source");

        using S = PortMap::Source;
#ifdef Q_OS_WIN
        const QString system3 = QStringLiteral("COM3");
#else
        const QString system3 = QStringLiteral("/dev/ttyS2");
#endif
        QTest::newRow("nothing named: the system's device")
            << 3 << "" << QByteArray() << "" << system3 << int(S::Default);
        QTest::newRow("settings file") << 3 << "" << QByteArray() << "/dev/serial/by-id/usb-a"
                                       << "/dev/serial/by-id/usb-a" << int(S::SettingsFile);
        QTest::newRow("environment over settings file")
            << 3 << "" << QByteArray("/dev/ttyUSB1") << "/dev/serial/by-id/usb-a"
            << "/dev/ttyUSB1" << int(S::Environment);
        QTest::newRow("command line over both")
            << 3 << "/dev/ttyACM0" << QByteArray("/dev/ttyUSB1") << "/dev/serial/by-id/usb-a"
            << "/dev/ttyACM0" << int(S::CommandLine);
        QTest::newRow("zero names nothing, even when mapped")
            << 0 << "/dev/ttyACM0" << QByteArray("/dev/pts/3") << "/dev/ttyUSB0" << QString() << -1;
        QTest::newRow("negative") << -1 << "" << QByteArray() << "" << QString() << -1;
    }

    void precedence() {
        QFETCH(int, port);
        QFETCH(QString, commandLine);
        QFETCH(QByteArray, environment);
        QFETCH(QString, settingsFile);
        QFETCH(QString, device);
        QFETCH(int, source);

        PortMap map;
        if (!commandLine.isEmpty())
            map.setCommandLine({{port, commandLine}});
        if (!settingsFile.isEmpty())
            map.setSettingsFile({{port, settingsFile}});
        if (!environment.isEmpty())
            qputenv("VEK_COM" + QByteArray::number(port), environment);
        const auto entry = map.entry(port);
        QCOMPARE(entry.has_value(), !device.isEmpty());
        QCOMPARE(map.devicePath(port).value_or(QString()), device);
        if (entry)
            QCOMPARE(int(entry->source), source);
    }

    void portDeviceNeedsThePresentDevice() {
        QTemporaryFile present;
        QVERIFY(present.open());
        PortMap map;
        map.setSettingsFile({{1, present.fileName()}, {2, QStringLiteral("/nonexistent/vek")}});
        QCOMPARE(map.portDevice(1), std::optional<QString>(present.fileName()));
        QCOMPARE(map.portDevice(2), std::nullopt);
        QCOMPARE(map.portDevice(0), std::nullopt);
    }

    void configuredPortsFromEveryPlace() {
        PortMap map;
        map.setCommandLine({{7, QStringLiteral("/dev/a")}});
        map.setSettingsFile({{1, QStringLiteral("/dev/b")}, {7, QStringLiteral("/dev/c")}});
        qputenv("VEK_COM5", "/dev/d");
        qputenv("VEK_COM3", ""); // set but empty: names nothing
        QCOMPARE(map.configuredPorts(), (QList<int>{1, 5, 7}));
    }

    void settingsFileInTheUsersConfigurationFolder() {
        QTemporaryDir dir;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
        QCOMPARE(PortMap::settingsFilePath(), dir.path() + "/vek-controller/vek-controller.ini");
        qunsetenv("XDG_CONFIG_HOME");
    }
};

VEK_TEST(TestPortMap)
#include "tst_portmap.moc"
