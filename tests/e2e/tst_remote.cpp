#include "Addresses.h"
#include "Bench.h"
#include "TestMain.h"

#include <QAction>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

// A wheel on another machine, reached with the tools a user already trusts: the remote side
// serves the device over TCP with socat, the local side makes a pseudo-terminal of it with
// socat, and port 1 names that pseudo-terminal. Here both machines are this one, on the
// loopback address.
class TestRemote : public QObject {
    Q_OBJECT
private slots:
    void wheelBehindTwoSocatHops();
};

namespace {

// One socat, ended with the test as a user ends it: by a signal.
struct Socat {
    QProcess process;
    void start(const QStringList& arguments) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("socat"), arguments);
        process.waitForStarted();
    }
    ~Socat() {
        process.terminate();
        if (!process.waitForFinished(vektest::limit(2000)))
            process.kill();
    }
};

} // namespace

void TestRemote::wheelBehindTwoSocatHops() {
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty(),
             "socat is missing: ./dev.sh installs it");
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("remote-wheel"));
    const int port = vektest::freeTcpPort();
    QVERIFY(port > 0);
    Socat remoteSide;
    Socat localSide;
    WheelOptions options;
    options.names = {"CLEAR   ", "RED     ", "GREEN   ", "BLUE    ", "DARK    "};
    Bench b(options, false, [&](const QString& device) {
        // The remote machine: its wheel's device served on a TCP port.
        remoteSide.start({QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(port),
                          QStringLiteral("FILE:%1,raw,echo=0").arg(device)});
        // This machine: a pseudo-terminal whose far end is that port.
        localSide.start({QStringLiteral("PTY,link=%1,raw,echo=0").arg(local),
                         QStringLiteral("TCP:127.0.0.1:%1,retry=100,interval=0.05").arg(port)});
        (void)QTest::qWaitFor([&] { return QFileInfo::exists(local); }, 5000);
        return local;
    });
    QVERIFY2(b.comm().portOpen(), qPrintable(b.scripted.prompts().join(u'\n')));

    connectAndSettle(b);
    b.key(Qt::Key_F3);
    QTRY_VERIFY(settledAt(b, 3));
    QCOMPARE(b.wheel->position(), 3);
    b.key(Qt::Key_R, Qt::ControlModifier);
    QTRY_COMPARE(b.window->action(MenuItem::Filter5)->text(), QStringLiteral("5=DARK    "));
    QTRY_COMPARE(b.display(), QStringLiteral("G R E E N       "));
    QCOMPARE(b.heard().mid(0, 2), (QStringList{"WSMODE", "WHOME "}));
    QVERIFY(b.heard().contains(QStringLiteral("WGOTO3")));
    QVERIFY(b.heard().contains(QStringLiteral("WREAD ")));
    QCOMPARE(b.scripted.boxes().size(), 1); // the connect message, no error
}

VEK_TEST(TestRemote)
#include "tst_remote.moc"
