#include "TestMain.h"
#include "app/SettingsFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The settings file as the user writes it by hand: what is not understood is reported, and
// the rest still counts.
class TestSettingsFile : public QObject {
    Q_OBJECT
private slots:
    void linesThatCountAndLinesReported();
    void noFileIsNoProblem();
    void indiDeviceNames_data();
    void indiDeviceNames();
    void hostNames_data();
    void hostNames();

private:
    // The file as the user wrote it, read.
    UserSettings written(const QByteArray& text);

    QTemporaryDir m_dir;
};

UserSettings TestSettingsFile::written(const QByteArray& text) {
    const QString path = m_dir.filePath(QStringLiteral("written.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("the settings file could not be written");
    file.close();
    return readUserSettings(path);
}

void TestSettingsFile::linesThatCountAndLinesReported() {
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath(QStringLiteral("vek-controller.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[ports]\n"
               "1=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0\n"
               "12=/dev/ttyUSB3\n"
               "two=/dev/ttyUSB2\n"
               "0=/dev/ttyUSB0\n"
               "4=\n"
               "[alpaca]\n"
               "listen=11111\n");
    file.close();
    const UserSettings settings = readUserSettings(path);
    QCOMPARE(
        settings.ports,
        (QMap<int, QString>{{1, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0"},
                            {12, "/dev/ttyUSB3"}}));
    QCOMPARE(settings.alpacaListen, QStringLiteral("11111"));
    QCOMPARE(settings.problems.size(), 3);
    QVERIFY(settings.problems.join(u' ').contains(QStringLiteral("two=/dev/ttyUSB2")));
}

void TestSettingsFile::noFileIsNoProblem() {
    const UserSettings settings = readUserSettings(m_dir.filePath(QStringLiteral("missing.ini")));
    QVERIFY(settings.ports.isEmpty());
    QVERIFY(settings.alpacaListen.isEmpty());
    QVERIFY(settings.problems.isEmpty());
}

void TestSettingsFile::indiDeviceNames_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("name"); // empty: refused, with the line reported
    QTest::newRow("two words") << QByteArray("device=Dome Wheel") << "Dome Wheel";
    QTest::newRow("64 characters") << "device=" + QByteArray(64, 'W') << QString(64, u'W');
    QTest::newRow("65 characters") << "device=" + QByteArray(65, 'W') << "";
    QTest::newRow("empty") << QByteArray("device=") << "";
    QTest::newRow("an '@', which chains devices") << QByteArray("device=wheel@dome") << "";
    QTest::newRow("a blank around it") << QByteArray("device=\" Wheel\"") << "";
    QTest::newRow("a control character") << QByteArray("device=Wh\x1b"
                                                       "eel")
                                         << "";
}

// The name INDI clients show, and a hub chains the device by.
void TestSettingsFile::indiDeviceNames() {
    QFETCH(QByteArray, line);
    QFETCH(QString, name);
    QVERIFY(m_dir.isValid());
    const UserSettings settings = written("[indi]\nlisten=7625\n" + line + "\n");
    QCOMPARE(settings.indiListen, QStringLiteral("7625"));
    QCOMPARE(settings.indiDevice, name);
    QCOMPARE(settings.problems.size(), name.isEmpty() ? 1 : 0);
}

void TestSettingsFile::hostNames_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("problems");
    QTest::newRow("one name") << QByteArray("host-names=observatory.example")
                              << QStringList{"observatory.example"} << 0;
    QTest::newRow("a list, blanks around its names")
        << QByteArray("host-names=observatory.example, dome ,192.168.1.20")
        << QStringList{"observatory.example", "dome", "192.168.1.20"} << 0;
    QTest::newRow("a name that is none, the rest kept")
        << QByteArray("host-names=dome, evil/../x, lab") << QStringList{"dome", "lab"} << 1;
    QTest::newRow("a port with the name")
        << QByteArray("host-names=dome:11111") << QStringList() << 1;
}

// The names besides its own by which clients reach this computer; what is no host name is
// reported and left out, not let in.
void TestSettingsFile::hostNames() {
    QFETCH(QByteArray, line);
    QFETCH(QStringList, names);
    QFETCH(int, problems);
    QVERIFY(m_dir.isValid());
    const UserSettings settings = written("[alpaca]\nlisten=11111\n" + line + "\n");
    QCOMPARE(settings.hostNames, names);
    QCOMPARE(settings.problems.size(), problems);
}

VEK_TEST(TestSettingsFile)
#include "tst_settingsfile.moc"
