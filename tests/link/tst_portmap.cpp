/*
 * Checks which device a port number leads to when several places name one, and which paths count
 * as terminals that a client may choose. Each test fills its own PortMap, but environment
 * variables belong to the whole process, so they are cleared before each run. The terminal tests
 * use a real pseudo-terminal and a temporary folder holding links, files and a FIFO, so they need
 * no serial hardware.
 */
#include "Pty.h"
#include "TestMain.h"
#include "link/PortDevices.h"
#include "link/PortMap.h"

#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <sys/stat.h>

class TestPortMap : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row, so a variable set by one row
    // cannot decide the next. A test that sets the variable of another port must add it to the
    // list.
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
        // Kept as an int so that the enum needs no registration as a column type. Rows without a
        // device carry -1, which is never compared.
        QTest::addColumn<int>("source");

        using S = PortMap::Source;
#ifdef Q_OS_WIN
        const QString system3 = QStringLiteral("COM3");
#else
        // These device names count from zero, so port 3 is ttyS2, while COM3 carries the port
        // number itself.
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
        // Port 0 is named in all three places and still has no entry: the number is ruled out
        // before any place counts.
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
        // Set after the map was built and filled, so the row passes only if the map reads the
        // environment when asked and not in its constructor.
        if (!environment.isEmpty())
            qputenv("VEK_COM" + QByteArray::number(port), environment);
        const auto entry = map.entry(port);
        QCOMPARE(entry.has_value(), !device.isEmpty());
        QCOMPARE(map.devicePath(port).value_or(QString()), device);
        // Guards the dereference; a row that expects no device has already been checked by the two
        // comparisons above.
        if (entry)
            QCOMPARE(int(entry->source), source);
    }

    void portDeviceNeedsThePresentDevice() {
        // The temporary file has a name only once opened, and exists as long as this object does.
        // Being present is enough for portDevice(), so a regular file will do here.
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
        // Ascending and without repeats: 7 is named in two places and listed once, 5 comes from
        // the environment, and 3 is left out because its variable is empty.
        QCOMPARE(map.configuredPorts(), (QList<int>{1, 5, 7}));
    }

    // A client's choice wins over everything the user mapped; a saved one stands in for the
    // system's own device only.
    void choicesMadeAtRunTime() {
        PortMap map;
        map.setSaved(1, QStringLiteral("/dev/serial/by-id/usb-saved"));
        map.setSaved(2, QStringLiteral("/dev/serial/by-id/usb-saved"));
        // Port 2 now has both a saved device and one from the settings file, and the latter must
        // win; port 1 has only the saved one.
        map.setSettingsFile({{2, QStringLiteral("/dev/ttyUSB2")}});
        QCOMPARE(map.entry(1)->source, PortMap::Source::Saved);
        QCOMPARE(map.entry(2)->path, QStringLiteral("/dev/ttyUSB2"));
        map.setCommandLine({{1, QStringLiteral("/dev/ttyACM0")}});
        map.choose(1, QStringLiteral("/dev/pts/7"));
        QCOMPARE(map.entry(1)->path, QStringLiteral("/dev/pts/7"));
        QCOMPARE(map.entry(1)->source, PortMap::Source::Chosen);
        // An empty path withdraws the choice, and the port falls back to the next place in
        // precedence, here the command line and not the saved device.
        map.choose(1, QString());
        QCOMPARE(map.entry(1)->source, PortMap::Source::CommandLine);
        QCOMPARE(map.configuredPorts(), (QList<int>{1, 2}));
    }

    // Told without opening anything: only a terminal may become a client's choice.
    void terminals_data() {
        // A kind that starts with a slash is itself the path to test; the others say what to
        // create in the temporary folder.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("terminal");
        QTest::newRow("a pseudo-terminal") << "pty" << true;
        QTest::newRow("a link to one") << "link" << true;
        QTest::newRow("a device that is no terminal") << "/dev/null" << false;
        QTest::newRow("a regular file") << "file" << false;
        QTest::newRow("a FIFO") << "fifo" << false;
        QTest::newRow("a folder") << "folder" << false;
        QTest::newRow("nothing") << "missing" << false;
    }

    void terminals() {
        QFETCH(QString, kind);
        QFETCH(bool, terminal);
        Pty pty;
        QTemporaryDir dir;
        // For "missing" nothing is created below, so the path leads nowhere.
        QString path = kind.startsWith(u'/') ? kind : dir.filePath(kind);
        if (kind == u"pty")
            path = pty.slavePath();
        if (kind == u"link")
            QVERIFY(QFile::link(pty.slavePath(), path));
        if (kind == u"file") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // Opening a FIFO for reading normally blocks until a writer comes, so a check that opened
        // its path could hang on this row.
        if (kind == u"fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        if (kind == u"folder")
            QVERIFY(QDir().mkdir(path));
        QCOMPARE(portdevices::isTerminal(path), terminal);
    }

    // A device the user mapped is among the choices by the name the map gives it, and a path
    // that leads to it is taken as that name; what is no terminal is never a choice.
    void mappedTerminalsAreChoices() {
        Pty pty;
        QTemporaryDir dir;
        const QString wheel = dir.filePath(QStringLiteral("wheel"));
        const QString file = dir.filePath(QStringLiteral("file"));
        QVERIFY(QFile::link(pty.slavePath(), wheel));
        // Opening for writing creates the file, and the temporary QFile closes it again at the end
        // of the statement.
        QFile(file).open(QIODevice::WriteOnly);
        PortMap map;
        map.setSettingsFile({{2, wheel},
                             {3, QStringLiteral("/dev/null")},
                             {4, file},
                             {5, dir.filePath(QStringLiteral("missing"))}});
        const QStringList choices = portdevices::choices(map);
        QVERIFY2(choices.contains(wheel), qPrintable(choices.join(u' ')));
        // The terminal's own path is left out because it is already offered under the mapped name,
        // the link.
        for (const QString& never : {QStringLiteral("/dev/null"), file, pty.slavePath()})
            QVERIFY2(!choices.contains(never), qPrintable(never));
        // Both paths lead to the same terminal, so the answer is the name in the map and not the
        // path that was asked for.
        QCOMPARE(portdevices::choice(map, pty.slavePath()), std::optional<QString>(wheel));
        QCOMPARE(portdevices::choice(map, wheel), std::optional<QString>(wheel));
        QCOMPARE(portdevices::choice(map, file), std::nullopt);
        QCOMPARE(portdevices::choice(map, QStringLiteral("/dev/null")), std::nullopt);
        QCOMPARE(portdevices::choice(map, QString()), std::nullopt);
    }

    void settingsFileInTheUsersConfigurationFolder() {
        QTemporaryDir dir;
        // On Unix this variable moves the user's configuration folder. The path is only worked
        // out, so no settings file has to exist there.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
        QCOMPARE(PortMap::settingsFilePath(), dir.path() + "/vek-controller/vek-controller.ini");
        // init() does not clear this variable, so it is removed here to keep later tests off the
        // temporary folder.
        qunsetenv("XDG_CONFIG_HOME");
    }
};

VEK_TEST(TestPortMap)
#include "tst_portmap.moc"
