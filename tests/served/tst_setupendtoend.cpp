#include "AlpacaClient.h"
#include "Bench.h"
#include "SetupPageClient.h"
#include "TestMain.h"
#include "alpaca/AlpacaServer.h"
#include "alpaca/FilterWheelDevice.h"
#include "keeping/FocusOffsets.h"
#include "webhost/WebHost.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QTcpSocket>
#include <QTemporaryDir>

// What the setup pages store, as the wheel simulator and the offsets file see it.
class TestSetupEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void offsetsServedForTheWheelInPlace();
    void namesStoredOnTheWheel();
};

namespace {

using setuppage::DevicePage;
using setuppage::namesForm;
using setuppage::offsetsForm;
using setuppage::outcomeLine;
using setuppage::RawReply;
using setuppage::request;
using setuppage::send;

// The panel, the wheel simulator, an offsets file of the test's own and the server.
struct SetupBench {
    QTemporaryDir dir;
    Bench panel;
    FilterWheel& wheel;
    // The offsets file as another program that shares it reads and writes it.
    FocusOffsets offsets;
    FilterWheelDevice device;
    WebHost web;
    AlpacaServer server;
    std::unique_ptr<AlpacaClient> client;

    QHostAddress listen;

    explicit SetupBench(WheelOptions options = {},
                        const QHostAddress& address = QHostAddress(QHostAddress::LocalHost))
        : panel(std::move(options), false, {},
                WheelStack::Files{dir.filePath(QStringLiteral("wheel.offsets.json")), QString()}),
          wheel(panel.face()), offsets(dir.filePath(QStringLiteral("wheel.offsets.json"))),
          device(wheel), server(device, web, panel.pty.slavePath()), listen(address) {
        wheel.setServed(true);
        QString error;
        server.setSetup({QStringLiteral("INDI at 127.0.0.1:7624")},
                        QStringLiteral("Port 1 is the simulator, mapped by the test."));
        web.setHostNames({QStringLiteral("observatory.example")}, QStringLiteral("alpaca"));
        if (!web.start({listen, 0}, &error, 0))
            qWarning("the Alpaca server did not start: %s", qPrintable(error));
        client = std::make_unique<AlpacaClient>(web.httpPort());
    }

    QByteArray here() const {
        const QByteArray address = listen.toString().toLatin1();
        return (listen.protocol() == QAbstractSocket::IPv6Protocol ? '[' + address + ']'
                                                                   : address) +
               ':' + QByteArray::number(web.httpPort());
    }

    // Over the server's own address, which may be an IPv6 one.
    void connectWheel() {
        QCOMPARE(send(*this, request("PUT", "/api/v1/filterwheel/0/connect", here())).status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(
            send(*this, request("GET", "/api/v1/filterwheel/0/connecting", here()))
                .body.contains("\"Value\":false"),
            10000);
    }
    QJsonValue focusOffsets() { return client->get(QStringLiteral("focusoffsets")).value(); }
};

} // namespace

// The wheel says it is wheel C when it connects: FocusOffsets is wheel C's, another wheel's
// offsets stay apart, and both are in the file.
void TestSetupEndToEnd::offsetsServedForTheWheelInPlace() {
    WheelOptions options;
    options.identity = QChar(u'C');
    SetupBench b(options);
    b.connectWheel();
    QCOMPARE(b.focusOffsets(), QJsonValue(QJsonArray{0, 0, 0, 0, 0}));
    for (const auto& [wheel, offsets] :
         {std::pair{"A", QStringList{"9", "9", "9", "9", "9"}},
          std::pair{"C", QStringList{"120", "-40", "+7", "100000", "-100000"}}}) {
        const RawReply r =
            send(b, request("POST", DevicePage, b.here(), {}, offsetsForm(wheel, offsets)));
        QCOMPARE(r.status, 200);
        QVERIFY2(outcomeLine(r.body).contains("class=\"done\""), r.body.constData());
    }
    QCOMPARE(b.focusOffsets(), QJsonValue(QJsonArray{120, -40, 7, 100000, -100000}));
    QCOMPARE(FocusOffsets(b.offsets.path()).of(QStringLiteral("A")),
             (FocusOffsets::Set{9, 9, 9, 9, 9}));
}

// As Send Filter Data stores them: capitals letter by letter, cut to eight, the load command
// of the wheel's identity, the home move; the page's answer names what the wheel holds.
void TestSetupEndToEnd::namesStoredOnTheWheel() {
    SetupBench b;
    const QByteArray form = namesForm({"clear", "\u00DFeta", "", "<oiii>", "luminance"});
    RawReply r = send(b, request("POST", DevicePage, b.here(), {}, form));
    QCOMPARE(r.status, 409);
    QVERIFY2(outcomeLine(r.body).contains("not connected"), r.body.constData());
    QVERIFY(b.panel.heard().isEmpty());
    b.connectWheel();
    r = send(b, request("POST", DevicePage, b.here(), {}, form));
    QCOMPARE(r.status, 200);
    QVERIFY2(outcomeLine(r.body).contains(
                 "Names sent to the wheel: CLEAR, \u00DFETA, , &lt;OIII&gt;, LUMINANC."),
             outcomeLine(r.body).constData());
    const protocol::FilterNames stored{"CLEAR   ", "\u00DFETA    ", "        ", "<OIII>  ",
                                       "LUMINANC"};
    QTRY_COMPARE(b.panel.wheel->names(), stored);
    QVERIFY(b.panel.heard().contains(QStringLiteral("WLOADA")));
}

VEK_TEST(TestSetupEndToEnd)
#include "tst_setupendtoend.moc"
