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

private:
    QTemporaryDir m_dir;
};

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
    const QString path = m_dir.filePath(QStringLiteral("indi.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[indi]\nlisten=7625\n" + line + "\n");
    file.close();
    const UserSettings settings = readUserSettings(path);
    QCOMPARE(settings.indiListen, QStringLiteral("7625"));
    QCOMPARE(settings.indiDevice, name);
    QCOMPARE(settings.problems.size(), name.isEmpty() ? 1 : 0);
}

VEK_TEST(TestSettingsFile)
#include "tst_settingsfile.moc"
