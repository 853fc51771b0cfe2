/*
 * Runs the vek-wheeld program as a child process against a simulated wheel on a pseudo-terminal,
 * once for each data row. A row supplies the text of the [panel] section, the HTTP status expected
 * of /panel and the log line expected with it. The pseudo-terminal, the port and the settings file
 * must be ready before the process starts, and the request waits until the log says that Alpaca is
 * served.
 */
#include "Addresses.h"
#include "AlpacaClient.h"
#include "Programs.h"
#include "Pty.h"
#include "TestMain.h"
#include "WheelSimulator.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

// vek-wheeld serves the live panel as its settings say: beside Alpaca unless [panel] says
// serve=false; a value it cannot take is said in the log, and the panel served as by default.
class TestPanelServed : public QObject {
    Q_OBJECT
private slots:
    void asTheSettingsSay_data();
    void asTheSettingsSay();
};

void TestPanelServed::asTheSettingsSay_data() {
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<int>("status");      // of GET /panel
    QTest::addColumn<QByteArray>("said"); // a line of the log; empty: none about the panel
    QTest::newRow("no section") << QByteArray() << 200 << QByteArray("<6>Live panel served at");
    QTest::newRow("serve=true") << QByteArray("[panel]\nserve=true\n") << 200
                                << QByteArray("<6>Live panel served at");
    QTest::newRow("serve=false") << QByteArray("[panel]\nserve=false\n") << 404 << QByteArray();
    // Capitals must switch the panel off just as "false" does, not count as a value to ignore.
    QTest::newRow("serve=FALSE") << QByteArray("[panel]\nserve=FALSE\n") << 404 << QByteArray();
    QTest::newRow("serve=maybe") << QByteArray("[panel]\nserve=maybe\n") << 200
                                 << QByteArray("<4>[panel] serve=maybe ignored: true or false is "
                                               "needed, and the live panel is served");
}

void TestPanelServed::asTheSettingsSay() {
    QFETCH(QByteArray, section);
    QFETCH(int, status);
    QFETCH(QByteArray, said);
    Pty pty;
    WheelSimulator wheel(pty.masterFd());
    QTemporaryDir dir;
    const quint16 port = vektest::freeTcpPort();
    QVERIFY(port != 0);
    const QString settings = dir.filePath(QStringLiteral("dome.ini"));
    QFile file(settings);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The simulator holds the master end, and the service opens the slave end as port 1. The
    // section goes last, so an empty one leaves no [panel] at all.
    file.write("[ports]\n1=" + QFile::encodeName(pty.slavePath()) +
               "\n[alpaca]\nlisten=127.0.0.1:" + QByteArray::number(port) + "\n" + section);
    file.close();

    QProcess service;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Variables inherited from the tester's shell must not reach the service; keys() returns a
    // list of its own, so removing inside the loop is sound.
    for (const QString& name : environment.keys())
        if (name.startsWith(QStringLiteral("VEK_COM")))
            environment.remove(name);
    service.setProcessEnvironment(environment);
    service.setProcessChannelMode(QProcess::MergedChannels);
    vektest::start(service, vektest::program(QStringLiteral(VEK_WHEELD_PATH)),
                   {QStringLiteral("--config"), settings});
    // Declared after the process, so it also runs before the process is destroyed when a check
    // returns early.
    const auto end = qScopeGuard([&service] {
        service.terminate();
        service.waitForFinished(vektest::limit(10000));
    });
    QByteArray log;
    // readAll() empties the buffer, so each try appends to the log, and a line cut between two
    // reads is still found.
    QTRY_VERIFY_WITH_TIMEOUT((log += service.readAll()).contains("Alpaca filter wheel served at"),
                             10000);
    AlpacaClient client(port);
    QCOMPARE(client.send("GET", QStringLiteral("/panel")).status, status);
    log += service.readAll();
    if (said.isEmpty())
        QVERIFY2(!log.contains("Live panel") && !log.contains("[panel]"), log.constData());
    else
        QVERIFY2(log.contains(said), log.constData());
}

VEK_TEST(TestPanelServed)
#include "tst_panelserved.moc"
