#include "AlpacaBench.h"
#include "TestMain.h"
#include "Version.h"
#include "ui/LampShape.h"

#include <QAction>
#include <QJsonArray>
#include <QLabel>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QUrl>
#include <QUuid>
#include <unistd.h>

// An Alpaca client drives the wheel through the running panel, over HTTP on the loopback
// address, while the panel shows every move as if its own keys had been pressed.
class TestAlpaca : public QObject {
    Q_OBJECT
private slots:
    void discoveryAnswersTheExactTextOnly_data();
    void discoveryAnswersTheExactTextOnly();
    void managementApi();
    void uniqueIdStaysWithThePortMap();
    void addressQtCannotReadServesNowhere();
    void connectThroughTheNetwork();
    void movesToEverySlotUpAndDown();
    void refusedPositions_data();
    void refusedPositions();
    void nothingButNamesOfTheDeviceWhileNotConnected();
    void moveRefusedWhileAPanelBoxIsOpen();
    void disconnectThroughTheNetwork();
    void panelAndNetworkAgreeOnTheConnection();
    void connectingEndsWithAnErrorWhenTheWheelIsSilent();
    void connectionSharedByClients_data();
    void connectionSharedByClients();
    void connectedAnsweredOnceConnected();
    void heldAnswersOfTwoClients_data();
    void heldAnswersOfTwoClients();
    void heldAnswerBoundedWhileTheConnectGoesOn();
    void clientGoneWhileItsAnswerIsHeld();
    void connectOnAClosedPortSaysWhy_data();
    void connectOnAClosedPortSaysWhy();
    void moveToADeviceThatHasGone();
    void servesWhenTheDiscoveryPortIsTaken();
    void connectAfterAStrayReply();
    void transactionIds();
    void noRouteOfTheApiPutsANameOnTheLine();
};

namespace {

WheelOptions namedWheel() {
    WheelOptions options;
    options.names = {"CLEAR   ", "RED     ", "GREEN   ", "        ", "H-ALPHA "};
    return options;
}

bool lampLit(Bench& b) {
    return b.widget<LampShape>("shpOnOff")->fillColor() == QColor(255, 0, 0);
}

// Two clients, by their ClientIDs, and requests that carry none.
enum class Who { A, B, NoId };
enum class Act { SetConnectedTrue, SetConnectedFalse, Connect, Disconnect };

// One request, its ErrorNumber, and Connected as any client reads it afterwards.
struct Step {
    Who who;
    Act act;
    int error;
    bool connectedAfter;
};
using Steps = QList<Step>;

QString memberOf(Act act) {
    switch (act) {
    case Act::SetConnectedTrue:
    case Act::SetConnectedFalse:
        return QStringLiteral("connected");
    case Act::Connect:
        return QStringLiteral("connect");
    case Act::Disconnect:
        break;
    }
    return QStringLiteral("disconnect");
}

QByteArray bodyOf(Who who, Act act) {
    QByteArrayList parameters;
    if (act == Act::SetConnectedTrue || act == Act::SetConnectedFalse)
        parameters.append(act == Act::SetConnectedTrue ? "Connected=True" : "Connected=False");
    if (who != Who::NoId)
        parameters.append(who == Who::A ? "ClientID=1" : "ClientID=2");
    return parameters.join('&');
}

} // namespace

void TestAlpaca::discoveryAnswersTheExactTextOnly_data() {
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("answered");
    QTest::newRow("the text") << QByteArray("alpacadiscovery1") << true;
    QTest::newRow("cut short") << QByteArray("alpacadiscovery") << false;
    QTest::newRow("more after it") << QByteArray("alpacadiscovery1 and more") << false;
    QTest::newRow("line end after it") << QByteArray("alpacadiscovery1\n") << false;
    QTest::newRow("upper case") << QByteArray("ALPACADISCOVERY1") << false;
}

// Loopback keeps order: an answer to the asker's datagram, sent first, would be in before
// the answer to the marker's.
void TestAlpaca::discoveryAnswersTheExactTextOnly() {
    QFETCH(QByteArray, datagram);
    QFETCH(bool, answered);
    AlpacaBench a;
    const QHostAddress server(QHostAddress::LocalHost);
    QUdpSocket asker;
    QUdpSocket marker;
    QVERIFY(asker.bind(server, 0));
    QVERIFY(marker.bind(server, 0));
    asker.writeDatagram(datagram, server, a.web.discoveryPort());
    marker.writeDatagram("alpacadiscovery1", server, a.web.discoveryPort());
    QTRY_VERIFY(marker.hasPendingDatagrams());
    QCOMPARE(asker.hasPendingDatagrams(), answered);
    const QJsonObject answer = QJsonDocument::fromJson(marker.receiveDatagram().data()).object();
    QCOMPARE(answer.value(QStringLiteral("AlpacaPort")).toInt(), int(a.web.httpPort()));
}

void TestAlpaca::managementApi() {
    AlpacaBench a;
    AlpacaClient::Reply r = a.client->send("GET", "/management/apiversions");
    QCOMPARE(r.status, 200);
    QVERIFY(r.contentType.startsWith("application/json"));
    QCOMPARE(r.value(), QJsonValue(QJsonArray{1}));

    r = a.client->send("GET", "/management/v1/description");
    const QJsonObject description = r.value().toObject();
    QCOMPARE(description.value("ServerName").toString(), QStringLiteral("VEK Controller"));
    QCOMPARE(description.value("Manufacturer").toString(), QStringLiteral("Zelvo, Inc."));
    QCOMPARE(description.value("ManufacturerVersion").toString(),
             QString::fromLatin1(version::Text));
    QVERIFY(description.contains("Location"));

    r = a.client->send("GET", "/management/v1/configureddevices");
    const QJsonArray devices = r.value().toArray();
    QCOMPARE(devices.size(), 1);
    const QJsonObject wheel = devices.first().toObject();
    QCOMPARE(wheel.value("DeviceType").toString(), QStringLiteral("FilterWheel"));
    QCOMPARE(wheel.value("DeviceNumber").toInt(-1), 0);
    QCOMPARE(wheel.value("DeviceName").toString(), QStringLiteral("VEK Solvane Filter Wheel"));
    QCOMPARE(wheel.value("UniqueID").toString(), a.server.uniqueId());
}

// The same device behind port 1 gives the same ID in every run; another device another.
void TestAlpaca::uniqueIdStaysWithThePortMap() {
    AlpacaBench a;
    WebHost web;
    const QString first =
        AlpacaServer(a.device, web, QStringLiteral("/dev/serial/by-id/usb-x")).uniqueId();
    QCOMPARE(AlpacaServer(a.device, web, QStringLiteral("/dev/serial/by-id/usb-x")).uniqueId(),
             first);
    QVERIFY(AlpacaServer(a.device, web, QStringLiteral("/dev/ttyUSB0")).uniqueId() != first);
    QVERIFY(!QUuid::fromString(first).isNull());
}

// Qt reads no address from this text, and a TCP server given none listens on every
// interface: the server refuses to start instead.
void TestAlpaca::addressQtCannotReadServesNowhere() {
    AlpacaBench a;
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress(QHostAddress::LocalHost), 0));
    const quint16 port = probe.serverPort();
    probe.close();
    const QString text = QStringLiteral("127.0.0.1") + QChar(0) + QStringLiteral("\xff\xff");
    WebHost web;
    AlpacaServer server(a.device, web, QStringLiteral("seed"));
    QString error;
    QVERIFY(!web.start({QHostAddress(text), port}, &error, 0));
    QVERIFY(!error.isEmpty());
    QTcpSocket client;
    client.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    QVERIFY(!client.waitForConnected(vektest::limit(5000)));
    QCOMPARE(client.error(), QAbstractSocket::ConnectionRefusedError);
}

// As if the panel's connect box had been answered with OK, and then the filter data read:
// the lamp lights, no box opens, and the names are the wheel's own.
void TestAlpaca::connectThroughTheNetwork() {
    AlpacaBench a(namedWheel());
    const AlpacaClient::Reply r = a.client->put(QStringLiteral("connect"));
    QCOMPARE(r.error(), 0);
    QVERIFY(!r.json.contains("Value"));
    QCOMPARE(a.client->get(QStringLiteral("connecting")).value(), QJsonValue(true));
    QVERIFY(lampLit(a.panel));
    QCOMPARE(a.panel.widget<QLabel>("lblConnect")->text(), QStringLiteral("DISCONNECT"));
    QTRY_VERIFY_WITH_TIMEOUT(a.connectingDone(), 10000);
    QCOMPARE(a.client->get(QStringLiteral("connected")).value(), QJsonValue(true));
    QCOMPARE(a.client->get(QStringLiteral("names")).value(),
             QJsonValue(QJsonArray{"CLEAR", "RED", "GREEN", "FILTER 4", "H-ALPHA"}));
    QCOMPARE(a.client->get(QStringLiteral("focusoffsets")).value(),
             QJsonValue(QJsonArray{0, 0, 0, 0, 0}));
    QCOMPARE(a.client->get(QStringLiteral("position")).value(), QJsonValue(0));
    QCOMPARE(a.panel.window->action(MenuItem::Filter2)->text(), QStringLiteral("2=RED     "));
    QCOMPARE(a.panel.heard().mid(0, 3), (QStringList{"WSMODE", "WHOME ", "WFILTR"}));
    QVERIFY(a.panel.heard().contains(QStringLiteral("WREAD ")));
    QVERIFY(a.panel.scripted.boxes().isEmpty());
}

void TestAlpaca::movesToEverySlotUpAndDown() {
    // Slow enough for the flash to be seen between the move's answer and its end, however
    // busy the machine.
    WheelOptions slow = namedWheel();
    slow.motionTime = 150ms;
    AlpacaBench a(slow);
    a.connectWheel();
    for (int slot : {0, 1, 2, 3, 4, 3, 2, 1, 0}) {
        const AlpacaClient::Reply moved =
            a.client->put(QStringLiteral("position"), "Position=" + QByteArray::number(slot));
        QCOMPARE(moved.error(), 0);
        QCOMPARE(a.client->get(QStringLiteral("position")).value(), QJsonValue(-1));
        QVERIFY(a.panel.controller->tmrFlash().isActive()); // the panel flashes
        QTRY_COMPARE(a.client->get(QStringLiteral("position")).value(), QJsonValue(slot));
        QCOMPARE(a.panel.wheel->position(), slot + 1);
        QVERIFY(settledAt(a.panel, slot + 1));
    }
    QCOMPARE(a.panel.heard().filter(QStringLiteral("WGOTO")),
             (QStringList{"WGOTO1", "WGOTO2", "WGOTO3", "WGOTO4", "WGOTO5", "WGOTO4", "WGOTO3",
                          "WGOTO2", "WGOTO1"}));
    const QJsonArray state = a.client->get(QStringLiteral("devicestate")).value().toArray();
    QCOMPARE(state.size(), 2);
    QCOMPARE(state[0].toObject().value("Name").toString(), QStringLiteral("Position"));
    QCOMPARE(state[0].toObject().value("Value").toInt(-2), 0);
    QCOMPARE(state[1].toObject().value("Name").toString(), QStringLiteral("TimeStamp"));
    QVERIFY(a.panel.scripted.boxes().isEmpty());
}

void TestAlpaca::refusedPositions_data() {
    QTest::addColumn<bool>("connect");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("error");
    QTest::newRow("below the first slot") << true << QByteArray("Position=-1") << 0x401;
    QTest::newRow("the number of slots") << true << QByteArray("Position=5") << 0x401;
    QTest::newRow("not a number") << true << QByteArray("Position=red") << 0x401;
    QTest::newRow("a fraction") << true << QByteArray("Position=1.5") << 0x401;
    QTest::newRow("empty") << true << QByteArray("Position=") << 0x401;
    QTest::newRow("not connected") << false << QByteArray("Position=1") << 0x407;
}

// What the wheel hears next is what the following request sends: the refused one sent
// nothing before it.
void TestAlpaca::refusedPositions() {
    QFETCH(bool, connect);
    QFETCH(QByteArray, body);
    QFETCH(int, error);
    AlpacaBench a;
    if (connect)
        a.connectWheel();
    const qsizetype before = a.panel.heard().size();
    const AlpacaClient::Reply r = a.client->put(QStringLiteral("position"), body);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.error(), error);
    QVERIFY(!r.message().isEmpty());
    QVERIFY(!a.panel.controller->tmrFlash().isActive());
    const QString next = connect ? QStringLiteral("WGOTO3") : QStringLiteral("WSMODE");
    QCOMPARE(a.client
                 ->put(connect ? QStringLiteral("position") : QStringLiteral("connect"),
                       connect ? "Position=2" : "")
                 .error(),
             0);
    QTRY_VERIFY(a.panel.heard().size() > before);
    QCOMPARE(a.panel.heard().at(before), next);
}

void TestAlpaca::nothingButNamesOfTheDeviceWhileNotConnected() {
    AlpacaBench a;
    for (const char* member : {"position", "names", "focusoffsets", "devicestate"})
        QCOMPARE(a.client->get(QString::fromLatin1(member)).error(), 0x407);
    QCOMPARE(a.client->get(QStringLiteral("connected")).value(), QJsonValue(false));
    QCOMPARE(a.client->get(QStringLiteral("interfaceversion")).value(), QJsonValue(3));
    QCOMPARE(a.client->get(QStringLiteral("driverversion")).value(),
             QJsonValue(QString::fromLatin1(version::Text)));
    QCOMPARE(a.client->get(QStringLiteral("supportedactions")).value(), QJsonValue(QJsonArray()));
    QCOMPARE(a.client->put(QStringLiteral("action"), "Action=spin&Parameters=").error(), 0x40C);
    for (const char* member : {"commandblind", "commandbool", "commandstring"})
        QCOMPARE(a.client->put(QString::fromLatin1(member), "Command=WHOME&Raw=true").error(),
                 0x400);
    QCOMPARE(a.panel.heardSoFar(), QStringList());
}

// The panel's user has the last word: while one of its boxes waits, nothing from the
// network changes the wheel, but reads are answered.
void TestAlpaca::moveRefusedWhileAPanelBoxIsOpen() {
    AlpacaBench a(namedWheel());
    a.connectWheel();
    AlpacaClient::Reply move;
    AlpacaClient::Reply disconnect;
    AlpacaClient::Reply position;
    a.panel.scripted.whileNextBoxOpen([&] {
        move = a.client->put(QStringLiteral("position"), "Position=2");
        disconnect = a.client->put(QStringLiteral("disconnect"));
        position = a.client->get(QStringLiteral("position"));
    });
    a.panel.scripted.answerInput(QString()); // the port box, cancelled
    a.panel.key(Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(move.error(), 0x40B);
    QVERIFY2(move.message().contains(QStringLiteral("waiting for its user")),
             qPrintable(move.message()));
    QCOMPARE(disconnect.error(), 0x40B);
    QCOMPARE(position.error(), 0);
    QCOMPARE(position.value(), QJsonValue(0));
    const QStringList heard = a.panel.heardSoFar();
    QVERIFY(!heard.contains(QStringLiteral("WGOTO3")));
    QVERIFY(!heard.contains(QStringLiteral("WEXITS")));
    QVERIFY(lampLit(a.panel));
    // Once the box is closed, the same request moves the wheel.
    QCOMPARE(a.client->put(QStringLiteral("position"), "Position=2").error(), 0);
    QTRY_COMPARE(a.panel.wheel->position(), 3);
}

void TestAlpaca::disconnectThroughTheNetwork() {
    AlpacaBench a;
    a.connectWheel();
    QCOMPARE(a.client->put(QStringLiteral("disconnect")).error(), 0);
    QTRY_COMPARE(a.panel.heard().last(), QStringLiteral("WEXITS"));
    QVERIFY(!lampLit(a.panel));
    QCOMPARE(a.panel.widget<QLabel>("lblConnect")->text(), QStringLiteral("CONNECT"));
    QCOMPARE(a.panel.display(), QStringLiteral("  VEK"));
    QCOMPARE(a.client->get(QStringLiteral("connected")).value(), QJsonValue(false));
    QCOMPARE(a.client->put(QStringLiteral("connected"), "Connected=True").error(), 0);
    QTRY_VERIFY(a.connectingDone());
    QVERIFY(lampLit(a.panel));
    QCOMPARE(a.client->put(QStringLiteral("connected"), "Connected=false").error(), 0);
    QVERIFY(!lampLit(a.panel));
    QVERIFY(a.panel.scripted.boxes().isEmpty());
}

// A connect at the panel is a connect for the clients too: connecting until the wheel has
// homed and its names and identity are in, so that no client sees a placeholder name.
void TestAlpaca::panelAndNetworkAgreeOnTheConnection() {
    WheelOptions options = namedWheel();
    options.identity = u'C';
    AlpacaBench a(options);
    a.panel.click("cmdConnect"); // the panel's box is answered by the script
    QCOMPARE(a.client->get(QStringLiteral("connected")).value(), QJsonValue(false));
    QCOMPARE(a.client->get(QStringLiteral("connecting")).value(), QJsonValue(true));
    QCOMPARE(a.client->get(QStringLiteral("names")).error(), 0x407);
    QTRY_VERIFY(a.connectingDone());
    QCOMPARE(a.client->get(QStringLiteral("connected")).value(), QJsonValue(true));
    QCOMPARE(a.client->get(QStringLiteral("names")).value(),
             QJsonValue(QJsonArray{"CLEAR", "RED", "GREEN", "FILTER 4", "H-ALPHA"}));
    QCOMPARE(a.wheel.state().identity, QStringLiteral("C"));
    QCOMPARE(a.client->get(QStringLiteral("position")).value(), QJsonValue(0));
    a.panel.click("cmdOnButton");
    QCOMPARE(a.client->get(QStringLiteral("connected")).value(), QJsonValue(false));
}

// A wheel that never answers: Connecting ends after its time, the wheel is left
// disconnected, and Connecting, Connect's completion, says why until the next connect;
// Connected is false, as the state is known.
void TestAlpaca::connectingEndsWithAnErrorWhenTheWheelIsSilent() {
    WheelOptions silent;
    silent.silent = true;
    AlpacaBench a(silent);
    a.panel.controller->sequencer().setMoveLimit(300ms);
    QCOMPARE(a.client->put(QStringLiteral("connect")).error(), 0);
    QCOMPARE(a.client->get(QStringLiteral("connecting")).value(), QJsonValue(true));
    QTRY_VERIFY(!a.wheel.state().connecting);
    for (int asked = 0; asked < 2; ++asked) {
        const AlpacaClient::Reply r = a.client->get(QStringLiteral("connecting"));
        QCOMPARE(r.error(), 0x500);
        QCOMPARE(r.message(),
                 QStringLiteral("The wheel did not answer the connect's home move: it reported "
                                "neither the end of the move within 0.3 s nor where it is."));
        const AlpacaClient::Reply connected = a.client->get(QStringLiteral("connected"));
        QCOMPARE(connected.error(), 0);
        QCOMPARE(connected.value(), QJsonValue(false));
    }
    AlpacaClient other(a.web.httpPort()); // another client, asking something else
    QCOMPARE(other.get(QStringLiteral("name")).error(), 0);
    QCOMPARE(other.get(QStringLiteral("description")).error(), 0);
    QVERIFY(!lampLit(a.panel));
    QTRY_COMPARE(a.panel.heard().last(), QStringLiteral("WEXITS"));
    QCOMPARE(a.client->put(QStringLiteral("disconnect")).error(), 0);
    QCOMPARE(a.client->get(QStringLiteral("connected")).value(), QJsonValue(false));
    QVERIFY(a.panel.scripted.boxes().isEmpty());
}

void TestAlpaca::connectionSharedByClients_data() {
    QTest::addColumn<bool>("silent"); // the wheel never answers, and every connect fails
    QTest::addColumn<Steps>("steps");
    using enum Who;
    using enum Act;
    QTest::newRow("one client sets Connected")
        << false << Steps{{A, SetConnectedTrue, 0, true}, {A, SetConnectedFalse, 0, false}};
    QTest::newRow("one client, Connect and Disconnect")
        << false << Steps{{A, Connect, 0, true}, {A, Disconnect, 0, false}};
    QTest::newRow("two clients, the first leaves first") << false
                                                         << Steps{{A, SetConnectedTrue, 0, true},
                                                                  {B, SetConnectedTrue, 0, true},
                                                                  {A, SetConnectedFalse, 0, true},
                                                                  {B, SetConnectedFalse, 0, false}};
    QTest::newRow("two clients, the last to come leaves first") << false
                                                                << Steps{{A, Connect, 0, true},
                                                                         {B, Connect, 0, true},
                                                                         {B, Disconnect, 0, true},
                                                                         {A, Disconnect, 0, false}};
    QTest::newRow("two clients, Connected and Connect mixed")
        << false
        << Steps{{A, SetConnectedTrue, 0, true},
                 {B, Connect, 0, true},
                 {A, Disconnect, 0, true},
                 {B, SetConnectedFalse, 0, false}};
    QTest::newRow("a client that never connected disconnects")
        << false
        << Steps{{A, SetConnectedTrue, 0, true},
                 {B, SetConnectedFalse, 0, true},
                 {B, Disconnect, 0, true},
                 {A, SetConnectedFalse, 0, false}};
    QTest::newRow("the same value twice") << false
                                          << Steps{{A, SetConnectedTrue, 0, true},
                                                   {A, SetConnectedTrue, 0, true},
                                                   {A, SetConnectedFalse, 0, false},
                                                   {A, SetConnectedFalse, 0, false}};
    QTest::newRow("requests without ClientID are one client")
        << false
        << Steps{{NoId, SetConnectedTrue, 0, true},
                 {NoId, Connect, 0, true},
                 {NoId, SetConnectedFalse, 0, false}};
    QTest::newRow("requests without ClientID beside a client with one")
        << false
        << Steps{{A, SetConnectedTrue, 0, true},
                 {NoId, SetConnectedTrue, 0, true},
                 {NoId, Disconnect, 0, true},
                 {A, SetConnectedFalse, 0, false}};
    QTest::newRow("a failed connect, Connected")
        << true << Steps{{A, SetConnectedTrue, 0x500, false}, {A, SetConnectedFalse, 0, false}};
    QTest::newRow("a failed connect, Connect")
        << true << Steps{{A, Connect, 0, false}, {A, Disconnect, 0, false}};
    QTest::newRow("a failed connect holds no client") << true
                                                      << Steps{{A, SetConnectedTrue, 0x500, false},
                                                               {B, SetConnectedTrue, 0x500, false},
                                                               {A, SetConnectedFalse, 0, false}};
}

// The wheel is shared: it stays connected until the last client that connected it has
// disconnected, and every client reads Connected as the wheel's state. Setting Connected
// answers once it is so: right after setting it to True, the names are there to read; after
// Connect the client waits on Connecting.
void TestAlpaca::connectionSharedByClients() {
    QFETCH(bool, silent);
    QFETCH(Steps, steps);
    WheelOptions options = namedWheel();
    options.silent = silent;
    AlpacaBench a(options);
    if (silent)
        a.panel.controller->sequencer().setMoveLimit(300ms);
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const QByteArray where = "step " + QByteArray::number(i + 1);
        const AlpacaClient::Reply r = a.client->put(memberOf(step.act), bodyOf(step.who, step.act));
        QVERIFY2(r.error() == step.error, where + ": " + r.message().toUtf8());
        if (step.act == Act::Connect)
            QTRY_VERIFY_WITH_TIMEOUT(!a.wheel.state().connecting, 10000);
        QVERIFY2(a.client->get(QStringLiteral("connected")).value() ==
                     QJsonValue(step.connectedAfter),
                 where);
        if (step.connectedAfter)
            QVERIFY2(a.client->get(QStringLiteral("names")).error() == 0, where);
        QTRY_VERIFY2(a.panel.wheel->serialMode() == step.connectedAfter, where);
    }
    QVERIFY(a.panel.scripted.boxes().isEmpty());
}

// The answer waits for the connect, and the server serves other requests meanwhile.
void TestAlpaca::connectedAnsweredOnceConnected() {
    AlpacaBench a(namedWheel());
    QNetworkReply* held = a.client->startPut(QStringLiteral("connected"), "Connected=True");
    QTRY_VERIFY(a.wheel.state().connecting);
    AlpacaClient other(a.web.httpPort());
    QCOMPARE(other.get(QStringLiteral("connecting")).value(), QJsonValue(true));
    QCOMPARE(other.get(QStringLiteral("name")).error(), 0);
    QVERIFY(!held->isFinished());
    const AlpacaClient::Reply r = a.client->finish(held);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.error(), 0);
    QCOMPARE(other.get(QStringLiteral("connected")).value(), QJsonValue(true));
    QCOMPARE(other.get(QStringLiteral("names")).value(),
             QJsonValue(QJsonArray{"CLEAR", "RED", "GREEN", "FILTER 4", "H-ALPHA"}));
    QCOMPARE(other.get(QStringLiteral("position")).value(), QJsonValue(0));
}

void TestAlpaca::heldAnswersOfTwoClients_data() {
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("error");
    QTest::newRow("the connect comes through") << false << 0;
    QTest::newRow("the wheel never answers") << true << 0x500;
}

// Both wait for the one connect, and both are told how it ended.
void TestAlpaca::heldAnswersOfTwoClients() {
    QFETCH(bool, silent);
    QFETCH(int, error);
    WheelOptions options;
    options.silent = silent;
    AlpacaBench a(options);
    a.panel.controller->sequencer().setMoveLimit(silent ? 300ms : Conversation::DefaultMoveLimit);
    AlpacaClient second(a.web.httpPort());
    QNetworkReply* first =
        a.client->startPut(QStringLiteral("connected"), "Connected=True&ClientID=1");
    QTRY_VERIFY(a.wheel.state().connecting);
    QNetworkReply* other =
        second.startPut(QStringLiteral("connected"), "Connected=True&ClientID=2");
    const AlpacaClient::Reply firstReply = a.client->finish(first);
    const AlpacaClient::Reply otherReply = second.finish(other);
    QCOMPARE(firstReply.error(), error);
    QCOMPARE(otherReply.error(), error);
    QCOMPARE(otherReply.message(), firstReply.message());
    QCOMPARE(a.client->get(QStringLiteral("connected")).value(), QJsonValue(!silent));
    QCOMPARE(a.panel.heard().count(QStringLiteral("WSMODE")), 1);
}

// A connect that does not end within the server's limit (a panel box waits, say) answers
// that it goes on; the connect goes on, and Connecting says when it has ended.
void TestAlpaca::heldAnswerBoundedWhileTheConnectGoesOn() {
    WheelOptions silent;
    silent.silent = true;
    AlpacaBench a(silent);
    a.web.setHoldLimit(300ms);
    const AlpacaClient::Reply r =
        a.client->put(QStringLiteral("connected"), "Connected=True&ClientID=1");
    QCOMPARE(r.error(), 0x500);
    QVERIFY2(r.message().contains(QStringLiteral("not ended within 0.3 s")),
             qPrintable(r.message()));
    QCOMPARE(a.client->get(QStringLiteral("connecting")).value(), QJsonValue(true));
    QCOMPARE(a.client->get(QStringLiteral("connected")).value(), QJsonValue(false));
}

// Its answer is dropped with its connection; the other client's comes when the connect ends.
void TestAlpaca::clientGoneWhileItsAnswerIsHeld() {
    AlpacaBench a(namedWheel());
    QTcpSocket gone;
    gone.connectToHost(QHostAddress(QHostAddress::LocalHost), a.web.httpPort());
    QVERIFY(gone.waitForConnected(vektest::limit(5000)));
    gone.write("PUT /api/v1/filterwheel/0/connected HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               "Content-Type: application/x-www-form-urlencoded\r\n"
               "Content-Length: 25\r\n\r\nConnected=True&ClientID=1");
    QTRY_VERIFY(a.wheel.state().connecting);
    QNetworkReply* held =
        a.client->startPut(QStringLiteral("connected"), "Connected=True&ClientID=2");
    gone.abort();
    const AlpacaClient::Reply r = a.client->finish(held);
    QCOMPARE(r.error(), 0);
    QCOMPARE(a.client->get(QStringLiteral("connected")).value(), QJsonValue(true));
}

// The port failed (a wrong port chosen at the panel): the client is told why, no box opens
// on the panel, and the panel stays disconnected.
void TestAlpaca::connectOnAClosedPortSaysWhy_data() {
    QTest::addColumn<bool>("deviceGone"); // else the port map leads to no device
    QTest::addColumn<QString>("said");
    QTest::newRow("no device at the mapped path")
        << false << "Port 1 is /nonexistent/vek-adapter, which does not exist.";
    QTest::newRow("device gone") << true << "Error 8018: ";
}

// A connect on a closed port opens it first; the client is told why it cannot be.
void TestAlpaca::connectOnAClosedPortSaysWhy() {
    QFETCH(bool, deviceGone);
    QFETCH(QString, said);
    AlpacaBench a;
    if (deviceGone) {
        a.panel.wheel.reset();
        a.panel.pty.closeMaster();
        QTRY_VERIFY(a.panel.comm().deviceLostAndWatched());
    } else {
        a.panel.comm().setPortOpen(false);
        qputenv("VEK_COM1", "/nonexistent/vek-adapter");
    }
    const AlpacaClient::Reply r = a.client->put(QStringLiteral("connect"));
    QCOMPARE(r.error(), 0x500);
    QVERIFY2(r.message().startsWith(said), qPrintable(r.message()));
    QCOMPARE(a.client->get(QStringLiteral("connecting")).value(), QJsonValue(false));
    QCOMPARE(a.client->get(QStringLiteral("connected")).value(), QJsonValue(false));
    QVERIFY(!lampLit(a.panel));
    QVERIFY(a.panel.scripted.boxes().isEmpty());
}

// A move from the network to a device that has gone: its caller gets the device's error, the
// position reads say so too, the device state leaves the position out, and no box waits on
// the panel for a user who is not there.
void TestAlpaca::moveToADeviceThatHasGone() {
    AlpacaBench a;
    a.connectWheel();
    a.panel.wheel.reset();
    a.panel.pty.closeMaster();
    QTRY_VERIFY(a.panel.widget("txtCheckLink")->isVisible());
    const AlpacaClient::Reply moved = a.client->put(QStringLiteral("position"), "Position=3");
    QCOMPARE(moved.error(), 0x500);
    QVERIFY2(moved.message().startsWith(QStringLiteral("Error 8018: ")),
             qPrintable(moved.message()));
    const AlpacaClient::Reply position = a.client->get(QStringLiteral("position"));
    QCOMPARE(position.error(), 0x500);
    QCOMPARE(position.message(), moved.message());
    // The device state leaves out what is not known, and is no error.
    const AlpacaClient::Reply state = a.client->get(QStringLiteral("devicestate"));
    QCOMPARE(state.error(), 0);
    QCOMPARE(state.value().toArray().size(), 1);
    QCOMPARE(state.value().toArray().first().toObject().value("Name").toString(),
             QStringLiteral("TimeStamp"));
    QVERIFY(a.panel.scripted.boxes().isEmpty());
    a.panel.controller->tmrGetFilterTimer(); // nor does a later tick of the panel's timers
    a.panel.controller->tmrCheckLinkTimer();
    QVERIFY(a.panel.scripted.boxes().isEmpty());
}

// Another Alpaca server on this computer holds the discovery port: HTTP serves all the same.
void TestAlpaca::servesWhenTheDiscoveryPortIsTaken() {
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress(QHostAddress::LocalHost), 0));
    Bench panel;
    FilterWheelDevice device(panel.face());
    WebHost web;
    AlpacaServer server(device, web, panel.pty.slavePath());
    QString error;
    QVERIFY2(web.start({QHostAddress(QHostAddress::LocalHost), 0}, &error, holder.localPort()),
             qPrintable(error));
    QVERIFY(web.discoveryProblem().contains(QString::number(holder.localPort())));
    AlpacaClient client(web.httpPort());
    QCOMPARE(client.send("GET", QStringLiteral("/management/apiversions")).value(),
             QJsonValue(QJsonArray{1}));
}

// Text that arrives while disconnected makes the controller count itself connected while the
// lamp stays dark, where its CONNECT would disconnect. A connect through the network still
// runs the connect steps, and only those.
void TestAlpaca::connectAfterAStrayReply() {
    AlpacaBench a;
    QCOMPARE(::write(a.panel.pty.masterFd(), "3", 1), 1);
    QTRY_VERIFY(a.panel.controller->state().connected);
    QVERIFY(!lampLit(a.panel));
    QCOMPARE(a.client->put(QStringLiteral("connect")).error(), 0);
    QVERIFY(lampLit(a.panel));
    QTRY_VERIFY_WITH_TIMEOUT(a.connectingDone(), 10000);
    QCOMPARE(a.panel.heard().mid(0, 2), (QStringList{"WSMODE", "WHOME "}));
}

void TestAlpaca::transactionIds() {
    AlpacaBench a;
    const AlpacaClient::Reply first =
        a.client->get(QStringLiteral("name"), QStringLiteral("ClientID=3&ClientTransactionID=77"));
    QCOMPARE(first.json.value("ClientTransactionID").toInteger(), 77);
    QCOMPARE(first.value(), QJsonValue("VEK Solvane Filter Wheel"));
    const AlpacaClient::Reply second = a.client->put(
        QStringLiteral("connected"), "Connected=False&ClientTransactionID=4294967295");
    QCOMPARE(second.json.value("ClientTransactionID").toInteger(), 4294967295LL);
    QVERIFY(second.json.value("ServerTransactionID").toInteger() >
            first.json.value("ServerTransactionID").toInteger());
    QVERIFY(first.json.value("ServerTransactionID").toInteger() >= 1);
    const AlpacaClient::Reply cased =
        a.client->put(QStringLiteral("connected"), "Connected=False&clienttransactionid=5");
    QCOMPARE(cased.json.value("ClientTransactionID").toInteger(), 0);
    for (const char* field :
         {"ClientTransactionID", "ServerTransactionID", "ErrorNumber", "ErrorMessage"})
        QVERIFY2(first.json.contains(QLatin1String(field)), field);
}

// The Alpaca API names no filter: an action or a raw command that carries a name with commands
// behind line ends is refused, and nothing reaches the wheel. (Names are changed on the setup
// page, which refuses such a name too.)
void TestAlpaca::noRouteOfTheApiPutsANameOnTheLine() {
    AlpacaBench a(namedWheel());
    a.connectWheel();
    const qsizetype before = a.panel.heard().size();
    const QByteArray name = QUrl::toPercentEncoding(QStringLiteral("X\r\nWGOTO4"));
    QCOMPARE(a.client->put(QStringLiteral("action"), "Action=names&Parameters=" + name).error(),
             0x40C);
    for (const char* member : {"commandblind", "commandbool", "commandstring"})
        QCOMPARE(
            a.client->put(QString::fromLatin1(member), "Command=" + name + "&Raw=true").error(),
            0x400);
    QStringList heard = a.panel.heardSoFar().mid(before);
    heard.removeAll(QStringLiteral("WFILTR"));
    QCOMPARE(heard, QStringList());
    QCOMPARE(a.panel.wheel->position(), 1);
}

VEK_TEST(TestAlpaca)
#include "tst_alpaca.moc"
