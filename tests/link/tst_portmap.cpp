#include "link/PortMap.h"

#include <QTemporaryFile>
#include <QTest>

class TestPortMap : public QObject {
    Q_OBJECT

private slots:
    void init() {
        for (const char* variable : {"VEK_COM0", "VEK_COM1", "VEK_COM3", "VEK_COM5"})
            qunsetenv(variable);
    }

    void devicePath_data() {
        QTest::addColumn<int>("port");
        QTest::addColumn<QByteArray>("configured"); // VEK_COM<port>, empty for unset
        QTest::addColumn<QString>("device");        // empty for no device

#ifdef Q_OS_WIN
        QTest::newRow("first port") << 1 << QByteArray() << QStringLiteral("COM1");
        QTest::newRow("fifth port") << 5 << QByteArray() << QStringLiteral("COM5");
#else
        QTest::newRow("first port") << 1 << QByteArray() << QStringLiteral("/dev/ttyS0");
        QTest::newRow("fifth port") << 5 << QByteArray() << QStringLiteral("/dev/ttyS4");
#endif
        QTest::newRow("configured path wins")
            << 3 << QByteArray("/dev/serial/by-id/usb-wheel") << "/dev/serial/by-id/usb-wheel";
        QTest::newRow("zero") << 0 << QByteArray() << QString();
        QTest::newRow("zero, even when configured") << 0 << QByteArray("/dev/pts/3") << QString();
        QTest::newRow("negative") << -1 << QByteArray() << QString();
    }

    void devicePath() {
        QFETCH(int, port);
        QFETCH(QByteArray, configured);
        QFETCH(QString, device);

        if (!configured.isEmpty())
            qputenv("VEK_COM" + QByteArray::number(port), configured);
        QCOMPARE(portmap::devicePath(port).value_or(QString()), device);
    }

    void portDeviceNeedsThePresentDevice() {
        QTemporaryFile present;
        QVERIFY(present.open());
        qputenv("VEK_COM1", QFile::encodeName(present.fileName()));
        QCOMPARE(portmap::portDevice(1), std::optional<QString>(present.fileName()));

        qputenv("VEK_COM1", "/nonexistent/vek-tty");
        QCOMPARE(portmap::portDevice(1), std::nullopt);
        QCOMPARE(portmap::portDevice(0), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestPortMap)
#include "tst_portmap.moc"
