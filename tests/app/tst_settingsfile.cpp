/*
 * Writes a settings file with good and bad lines into a temporary directory, has readUserSettings
 * read it, and checks both what was taken and what was reported. A second test reads a path where
 * nothing was written and expects empty results without a problem. Both share one directory, which
 * goes away with the test object.
 */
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
               "listen=11111\n"
               "[indi]\n"
               "listen=7625\n"
               "device=Dome Wheel\n");
    // Closed before the read, since written bytes may still sit in the file's buffer.
    file.close();
    const UserSettings settings = readUserSettings(path);
    QCOMPARE(
        settings.ports,
        (QMap<int, QString>{{1, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0"},
                            {12, "/dev/ttyUSB3"}}));
    QCOMPARE(settings.listen, (QMap<QString, QString>{{"alpaca", "11111"}, {"indi", "7625"}}));
    QCOMPARE(settings.sections.value("indi").value("device"), QStringLiteral("Dome Wheel"));
    // Three port lines are refused: two= is not a number, 0= is no port, and 4= names no device.
    QCOMPARE(settings.problems.size(), 3);
    QVERIFY(settings.problems.join(u' ').contains(QStringLiteral("two=/dev/ttyUSB2")));
}

void TestSettingsFile::noFileIsNoProblem() {
    const UserSettings settings = readUserSettings(m_dir.filePath(QStringLiteral("missing.ini")));
    QVERIFY(settings.ports.isEmpty());
    QVERIFY(settings.listen.isEmpty());
    QVERIFY(settings.problems.isEmpty());
}

VEK_TEST(TestSettingsFile)
#include "tst_settingsfile.moc"
