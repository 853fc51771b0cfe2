/*
 * Tests talk to an Alpaca server over real loopback sockets and compare its replies with the state
 * of a scripted wheel and with the intents that wheel was given. AlpacaBench joins wheel, server
 * and client; a test moves the wheel on with setState, change, changeLater or answerEvery. Where
 * an answer is held until a connect ends, startPut sends the request without waiting and finish
 * collects the reply, so the test can act in between. Alpaca errors are read from the ErrorNumber
 * in the reply, apart from the HTTP status.
 */
#include "Addresses.h"
#include "AlpacaBench.h"
#include "TestMain.h"
#include "Version.h"

#include <QJsonArray>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QUrl>
#include <QUuid>

// What an Alpaca client is told over HTTP on the loopback address, for each state of the wheel
// and each answer of its face, and what it asks of the face: discovery, the management API,
// the request rules, who holds the connection, and the answers held until a connect has ended.
class TestAlpaca : public QObject {
    Q_OBJECT
private slots:
    void discoveryAnswersTheExactTextOnly_data();
    void discoveryAnswersTheExactTextOnly();
    void managementApi();
    void uniqueIdStaysWithThePortMap();
    void addressQtCannotReadServesNowhere();
    void refusedPositions_data();
    void refusedPositions();
    void nothingButNamesOfTheDeviceWhileNotConnected();
    void connectionSharedByClients_data();
    void connectionSharedByClients();
    void connectedAnsweredOnceConnected();
    void heldAnswersOfTwoClients_data();
    void heldAnswersOfTwoClients();
    void heldAnswerBoundedWhileTheConnectGoesOn();
    void clientGoneWhileItsAnswerIsHeld();
    void servesWhenTheDiscoveryPortIsTaken();
    void transactionIds();
    void noRouteOfTheApiPutsANameOnTheLine();
};

namespace {

// Five slots, each name padded to eight characters, the fourth blank. The API gives them back
// trimmed, and the blank one as "FILTER 4".
const QStringList Names{"CLEAR   ", "RED     ", "GREEN   ", "        ", "H-ALPHA "};

// The wheel's connect goes on until the test ends it (connectedAt), as one that has homed and
// reads the names does meanwhile.
void connectGoesOn(FakeWheel& wheel) {
    // The state says connected and connecting at once, so a server that looked at connected alone
    // would answer too early. Nothing here ends the connect; the test has to.
    wheel.answerEvery(QStringLiteral("connectWheel"), {}, [](FakeWheel& w, const QString&) {
        w.change([](FilterWheel::State& s) {
            s.connected = true;
            s.connecting = true;
            s.step = FilterWheel::Step::Homing;
        });
    });
}

// The connect ends as a wheel that never answers ends it.
FilterWheel::State connectFailed() {
    // Built on the idle state, so connected and connecting are both false again and only
    // connectOutcome tells a failed connect from one never tried.
    FilterWheel::State failed = FakeWheel::idle();
    failed.connectOutcome = FilterWheel::Result::failure(
        FilterWheel::Status::Failed,
        QStringLiteral("The wheel did not answer the connect's home move: it reported neither "
                       "the end of the move within 0.3 s nor where it is."));
    return failed;
}

// Two clients, by their ClientIDs, and requests that carry none.
enum class Who { A, B, NoId };
// There are two ways to connect and two to disconnect, and the rows mix them: setting Connected
// answers when the connect has ended, Connect answers before that.
enum class Act { SetConnectedTrue, SetConnectedFalse, Connect, Disconnect };

// One request, its ErrorNumber, and Connected as any client reads it afterwards.
struct Step {
    // The error belongs to this request alone, while connectedAfter is the state of the shared
    // wheel, which may stay true after this client has left.
    Who who;
    Act act;
    int error;
    bool connectedAfter;
};
using Steps = QList<Step>;

// Disconnect leaves the switch and is answered by the last return, so each path returns a name.
// With no default label, the compiler can warn when a new Act is not handled.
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

// A setting Connected to True gives "Connected=True&ClientID=1"; Connect without an ID gives an
// empty body. Joining the list keeps a stray & out when either part is absent.
QByteArray bodyOf(Who who, Act act) {
    QByteArrayList parameters;
    if (act == Act::SetConnectedTrue || act == Act::SetConnectedFalse)
        parameters.append(act == Act::SetConnectedTrue ? "Connected=True" : "Connected=False");
    if (who != Who::NoId)
        parameters.append(who == Who::A ? "ClientID=1" : "ClientID=2");
    return parameters.join('&');
}

} // namespace

// Each refused text differs from the right one in one way, so a server that compared only the
// start, trimmed line ends or ignored case would fail a row.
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
    // Both sockets are bound to ports of their own before anything is sent, so each answer goes to
    // the socket that asked.
    QVERIFY(asker.bind(server, 0));
    QVERIFY(marker.bind(server, 0));
    asker.writeDatagram(datagram, server, a.web.discoveryPort());
    marker.writeDatagram("alpacadiscovery1", server, a.web.discoveryPort());
    // Once the marker's answer is in, a missing answer to the asker is final, and the rows without
    // an answer need no timeout of their own.
    QTRY_VERIFY(marker.hasPendingDatagrams());
    QCOMPARE(asker.hasPendingDatagrams(), answered);
    // The answer must carry the port HTTP is really served on, which the system chose for this
    // run.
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
    // Only the presence of Location is checked; its text is left open.
    QVERIFY(description.contains("Location"));

    r = a.client->send("GET", "/management/v1/configureddevices");
    const QJsonArray devices = r.value().toArray();
    QCOMPARE(devices.size(), 1);
    const QJsonObject wheel = devices.first().toObject();
    QCOMPARE(wheel.value("DeviceType").toString(), QStringLiteral("FilterWheel"));
    // The default of -1 keeps a missing DeviceNumber from passing as device 0.
    QCOMPARE(wheel.value("DeviceNumber").toInt(-1), 0);
    QCOMPARE(wheel.value("DeviceName").toString(), QStringLiteral("VEK Solvane Filter Wheel"));
    QCOMPARE(wheel.value("UniqueID").toString(), a.server.uniqueId());
}

// The same device behind port 1 gives the same ID in every run; another device another.
void TestAlpaca::uniqueIdStaysWithThePortMap() {
    AlpacaBench a;
    WebHost web;
    // The server is a temporary, gone at the end of the statement, before the next is made on the
    // same host. An equal ID can therefore come only from the text passed in.
    const QString first =
        AlpacaServer(a.device, web, QStringLiteral("/dev/serial/by-id/usb-x")).uniqueId();
    QCOMPARE(AlpacaServer(a.device, web, QStringLiteral("/dev/serial/by-id/usb-x")).uniqueId(),
             first);
    QVERIFY(AlpacaServer(a.device, web, QStringLiteral("/dev/ttyUSB0")).uniqueId() != first);
    // Text that is no valid UUID parses to a null one, so this checks the form of the ID as well.
    QVERIFY(!QUuid::fromString(first).isNull());
}

// Qt reads no address from this text, and a TCP server given none listens on every
// interface: the server refuses to start instead.
void TestAlpaca::addressQtCannotReadServesNowhere() {
    AlpacaBench a;
    const quint16 port = vektest::freeTcpPort();
    // The port must be known in advance, because the test knocks on it after the refusal. With 0
    // the system would pick one the test could not know.
    QVERIFY(port != 0);
    // Cut off at the zero character, this would read as the loopback address; taken whole, it is
    // no address.
    const QString text = QStringLiteral("127.0.0.1") + QChar(0) + QStringLiteral("\xff\xff");
    WebHost web;
    AlpacaServer server(a.device, web, QStringLiteral("seed"));
    QString error;
    QVERIFY(!web.start({QHostAddress(text), port}, &error, 0));
    QVERIFY(!error.isEmpty());
    // A server listening on every interface would accept this connection. Asking for
    // ConnectionRefusedError, and not just for any failure, tells a closed port from a slow one.
    QTcpSocket client;
    client.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    QVERIFY(!client.waitForConnected(vektest::limit(5000)));
    QCOMPARE(client.error(), QAbstractSocket::ConnectionRefusedError);
}

void TestAlpaca::refusedPositions_data() {
    QTest::addColumn<bool>("connect");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("error");
    QTest::newRow("below the first slot") << true << QByteArray("Position=-1") << 0x401;
    // Positions count from 0, so five slots end at 4 and 5 is the first one too high.
    QTest::newRow("the number of slots") << true << QByteArray("Position=5") << 0x401;
    QTest::newRow("not a number") << true << QByteArray("Position=red") << 0x401;
    QTest::newRow("a fraction") << true << QByteArray("Position=1.5") << 0x401;
    QTest::newRow("empty") << true << QByteArray("Position=") << 0x401;
    // Position 1 would be in range, so the missing connection is the only reason left to refuse
    // it.
    QTest::newRow("not connected") << false << QByteArray("Position=1") << 0x407;
}

// What the face is asked next is what the following request asks: the refused one asked
// nothing, not even a move it would have refused.
void TestAlpaca::refusedPositions() {
    QFETCH(bool, connect);
    QFETCH(QByteArray, body);
    QFETCH(int, error);
    AlpacaBench a;
    if (connect)
        a.connectWheel();
    // Taken after connecting, so the connect's own intent lies before this index and the next new
    // one is found exactly at it.
    const qsizetype before = a.wheel.intents().size();
    const AlpacaClient::Reply r = a.client->put(QStringLiteral("position"), body);
    // A refused position is still HTTP 200; the refusal is in the error number and message of the
    // reply.
    QCOMPARE(r.status, 200);
    QCOMPARE(r.error(), error);
    QVERIFY(!r.message().isEmpty());
    QVERIFY(!a.wheel.state().moving);
    // The wheel counts slots from 1 and Alpaca from 0, so Position=2 reaches the wheel as "goTo
    // 3". Without a connection another position would be refused too, so the following request is
    // a connect.
    const QString next = connect ? QStringLiteral("goTo 3") : QStringLiteral("connectWheel");
    QCOMPARE(a.client
                 ->put(connect ? QStringLiteral("position") : QStringLiteral("connect"),
                       connect ? "Position=2" : "")
                 .error(),
             0);
    // Also guards the next line: at(before) is valid only when the list has grown past that index.
    QTRY_VERIFY(a.wheel.intents().size() > before);
    QCOMPARE(a.wheel.intents().at(before), next);
}

void TestAlpaca::nothingButNamesOfTheDeviceWhileNotConnected() {
    AlpacaBench a;
    // These four depend on what the wheel holds, so they need a connection; the members read after
    // them are answered without one.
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
    // The whole list is empty, so none of the requests above, neither reads nor refused commands,
    // asked anything of the wheel.
    QCOMPARE(a.wheel.intents(), QStringList());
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
    // When A leaves, B still holds the connection, so A too goes on reading Connected as true.
    // Only B's leaving disconnects the wheel.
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
    // B holds nothing, so its requests succeed without effect. Were holds merely counted, B's
    // first request would drop the wheel under A.
    QTest::newRow("a client that never connected disconnects")
        << false
        << Steps{{A, SetConnectedTrue, 0, true},
                 {B, SetConnectedFalse, 0, true},
                 {B, Disconnect, 0, true},
                 {A, SetConnectedFalse, 0, false}};
    // A client holds the connection once however often it asks: two True are undone by the first
    // False, and the second False is no error.
    QTest::newRow("the same value twice") << false
                                          << Steps{{A, SetConnectedTrue, 0, true},
                                                   {A, SetConnectedTrue, 0, true},
                                                   {A, SetConnectedFalse, 0, false},
                                                   {A, SetConnectedFalse, 0, false}};
    // The hold is the same whether it came from Connected or Connect, so one False ends both.
    QTest::newRow("requests without ClientID are one client")
        << false
        << Steps{{NoId, SetConnectedTrue, 0, true},
                 {NoId, Connect, 0, true},
                 {NoId, SetConnectedFalse, 0, false}};
    // The missing ID acts as a client of its own: its Disconnect releases its own hold and leaves
    // A's.
    QTest::newRow("requests without ClientID beside a client with one")
        << false
        << Steps{{A, SetConnectedTrue, 0, true},
                 {NoId, SetConnectedTrue, 0, true},
                 {NoId, Disconnect, 0, true},
                 {A, SetConnectedFalse, 0, false}};
    // Setting Connected waits for the end and so reports the failure itself, as 0x500.
    QTest::newRow("a failed connect, Connected")
        << true << Steps{{A, SetConnectedTrue, 0x500, false}, {A, SetConnectedFalse, 0, false}};
    // Connect has answered before the connect fails, so its error is 0 and the failure shows only
    // in Connected afterwards.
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
    AlpacaBench a({}, BoundedTcpServer::RequestLimit, Names);
    if (silent) // every connect ends as it does with a wheel that never answers
        a.wheel.answerEvery(QStringLiteral("connectWheel"), {}, [](FakeWheel& w, const QString&) {
            // The wheel is connecting at once and fails 50 ms later, so the server sees a connect
            // under way before it sees it end.
            w.change([](FilterWheel::State& s) { s.connected = s.connecting = true; });
            w.changeLater([](FilterWheel::State& s) { s = connectFailed(); }, 50ms);
        });
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const QByteArray where = "step " + QByteArray::number(i + 1);
        const AlpacaClient::Reply r = a.client->put(memberOf(step.act), bodyOf(step.who, step.act));
        QVERIFY2(r.error() == step.error, where + ": " + r.message().toUtf8());
        // Connect answers early, so reading Connected before the wheel has finished would give
        // false even for a connect that succeeds.
        if (step.act == Act::Connect)
            QTRY_VERIFY_WITH_TIMEOUT(!a.wheel.state().connecting, 10000);
        QVERIFY2(a.client->get(QStringLiteral("connected")).value() ==
                     QJsonValue(step.connectedAfter),
                 where);
        // Read without any waiting: after setting Connected to True the names have to be there
        // already.
        if (step.connectedAfter)
            QVERIFY2(a.client->get(QStringLiteral("names")).error() == 0, where);
        // The reply above is what clients are told; this is the wheel itself, which may follow a
        // little later.
        QTRY_VERIFY2(a.wheel.state().connected == step.connectedAfter, where);
    }
}

// The answer waits for the connect, and the server serves other requests meanwhile.
void TestAlpaca::connectedAnsweredOnceConnected() {
    AlpacaBench a({}, BoundedTcpServer::RequestLimit, Names);
    connectGoesOn(a.wheel);
    QNetworkReply* held = a.client->startPut(QStringLiteral("connected"), "Connected=True");
    // Makes sure the request has reached the wheel, so that the second client's questions fall
    // within the connect.
    QTRY_VERIFY(a.wheel.state().connecting);
    AlpacaClient other(a.web.httpPort());
    QCOMPARE(other.get(QStringLiteral("connecting")).value(), QJsonValue(true));
    QCOMPARE(other.get(QStringLiteral("name")).error(), 0);
    // Two requests of another client have been answered by now, so the held one blocks neither the
    // server nor other connections.
    QVERIFY(!held->isFinished());
    // Ends the connect with the wheel at slot 1, which is what releases the held answer.
    a.wheel.setState(FakeWheel::connectedAt(1, Names));
    const AlpacaClient::Reply r = a.client->finish(held);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.error(), 0);
    QCOMPARE(other.get(QStringLiteral("connected")).value(), QJsonValue(true));
    QCOMPARE(other.get(QStringLiteral("names")).value(),
             QJsonValue(QJsonArray{"CLEAR", "RED", "GREEN", "FILTER 4", "H-ALPHA"}));
    // Slot 1 of the wheel is position 0 for Alpaca.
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
    AlpacaBench a;
    connectGoesOn(a.wheel);
    AlpacaClient second(a.web.httpPort());
    QNetworkReply* first =
        a.client->startPut(QStringLiteral("connected"), "Connected=True&ClientID=1");
    // The second request is sent only when the first has begun the connect, so it meets one
    // already under way and must join it.
    QTRY_VERIFY(a.wheel.state().connecting);
    QNetworkReply* other =
        second.startPut(QStringLiteral("connected"), "Connected=True&ClientID=2");
    // The delay leaves time for the second request to arrive and be held before the connect ends
    // for both.
    a.wheel.changeLater(
        [silent](FilterWheel::State& s) {
            s = silent ? connectFailed() : FakeWheel::connectedAt();
        },
        300ms);
    const AlpacaClient::Reply firstReply = a.client->finish(first);
    const AlpacaClient::Reply otherReply = second.finish(other);
    QCOMPARE(firstReply.error(), error);
    QCOMPARE(otherReply.error(), error);
    QCOMPARE(otherReply.message(), firstReply.message());
    QCOMPARE(a.client->get(QStringLiteral("connected")).value(), QJsonValue(!silent));
    // The second client waited for the running connect and did not begin another.
    QCOMPARE(a.wheel.intents().count(QStringLiteral("connectWheel")), 1);
}

// A connect that does not end within the server's limit (a panel box waits, say) answers
// that it goes on; the connect goes on, and Connecting says when it has ended.
void TestAlpaca::heldAnswerBoundedWhileTheConnectGoesOn() {
    AlpacaBench a;
    connectGoesOn(a.wheel);
    // Set before the request is sent, and short enough to pass quickly; the 300 ms come back as
    // "0.3 s" in the message.
    a.web.setHoldLimit(300ms);
    const AlpacaClient::Reply r =
        a.client->put(QStringLiteral("connected"), "Connected=True&ClientID=1");
    QCOMPARE(r.error(), 0x500);
    QVERIFY2(r.message().contains(QStringLiteral("not ended within 0.3 s")),
             qPrintable(r.message()));
    QCOMPARE(a.client->get(QStringLiteral("connecting")).value(), QJsonValue(true));
    // The wheel's state has connected set all this time, yet clients read false until connecting
    // has ended.
    QCOMPARE(a.client->get(QStringLiteral("connected")).value(), QJsonValue(false));
}

// Its answer is dropped with its connection; the other client's comes when the connect ends.
void TestAlpaca::clientGoneWhileItsAnswerIsHeld() {
    AlpacaBench a({}, BoundedTcpServer::RequestLimit, Names);
    connectGoesOn(a.wheel);
    // A bare socket, because the test has to drop the connection in the middle of a held answer.
    QTcpSocket gone;
    gone.connectToHost(QHostAddress(QHostAddress::LocalHost), a.web.httpPort());
    QVERIFY(gone.waitForConnected(vektest::limit(5000)));
    // The Content-Length must match the body: 14 characters for Connected=True, 1 for the & and 10
    // for ClientID=1 make 25.
    gone.write("PUT /api/v1/filterwheel/0/connected HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               "Content-Type: application/x-www-form-urlencoded\r\n"
               "Content-Length: 25\r\n\r\nConnected=True&ClientID=1");
    // Dropped any earlier, the connection might be gone before the server had read the request,
    // and no answer would be held.
    QTRY_VERIFY(a.wheel.state().connecting);
    QNetworkReply* held =
        a.client->startPut(QStringLiteral("connected"), "Connected=True&ClientID=2");
    gone.abort();
    // The 100 ms let the server notice the dropped connection first, so the connect ends with one
    // waiting client gone and one left.
    a.wheel.changeLater([](FilterWheel::State& s) { s = FakeWheel::connectedAt(1, Names); }, 100ms);
    const AlpacaClient::Reply r = a.client->finish(held);
    QCOMPARE(r.error(), 0);
    QCOMPARE(a.client->get(QStringLiteral("connected")).value(), QJsonValue(true));
}

// Another Alpaca server on this computer holds the discovery port: HTTP serves all the same.
void TestAlpaca::servesWhenTheDiscoveryPortIsTaken() {
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress(QHostAddress::LocalHost), 0));
    // Put together by hand, as this test needs its own discovery port and the result of start.
    // Locals are destroyed in reverse order, so the server goes before the host and device it was
    // given.
    FakeWheel wheel;
    FilterWheelDevice device(wheel);
    WebHost web;
    AlpacaServer server(device, web, wheel.state().device);
    QString error;
    // The taken port goes in as the discovery port. start must still return true, and the trouble
    // is told by discoveryProblem alone.
    QVERIFY2(web.start({QHostAddress(QHostAddress::LocalHost), 0}, &error, holder.localPort()),
             qPrintable(error));
    QVERIFY(web.discoveryProblem().contains(QString::number(holder.localPort())));
    AlpacaClient client(web.httpPort());
    QCOMPARE(client.send("GET", QStringLiteral("/management/apiversions")).value(),
             QJsonValue(QJsonArray{1}));
}

void TestAlpaca::transactionIds() {
    AlpacaBench a;
    const AlpacaClient::Reply first =
        a.client->get(QStringLiteral("name"), QStringLiteral("ClientID=3&ClientTransactionID=77"));
    QCOMPARE(first.json.value("ClientTransactionID").toInteger(), 77);
    QCOMPARE(first.value(), QJsonValue("VEK Solvane Filter Wheel"));
    // The largest unsigned 32-bit number. It does not fit an int, so the IDs here are read with
    // toInteger, which gives 64 bits.
    const AlpacaClient::Reply second = a.client->put(
        QStringLiteral("connected"), "Connected=False&ClientTransactionID=4294967295");
    QCOMPARE(second.json.value("ClientTransactionID").toInteger(), 4294967295LL);
    // Only growth is required, not steps of one, so requests in between would not break this.
    QVERIFY(second.json.value("ServerTransactionID").toInteger() >
            first.json.value("ServerTransactionID").toInteger());
    QVERIFY(first.json.value("ServerTransactionID").toInteger() >= 1);
    // The parameter name must match in case here: the lower-case spelling is passed over and the
    // reply carries 0, not 5.
    const AlpacaClient::Reply cased =
        a.client->put(QStringLiteral("connected"), "Connected=False&clienttransactionid=5");
    QCOMPARE(cased.json.value("ClientTransactionID").toInteger(), 0);
    // The error fields are there in a reply without an error too, so a client can read them
    // unconditionally.
    for (const char* field :
         {"ClientTransactionID", "ServerTransactionID", "ErrorNumber", "ErrorMessage"})
        QVERIFY2(first.json.contains(QLatin1String(field)), field);
}

// The Alpaca API names no filter: an action or a raw command that carries a name with commands
// behind line ends is refused, and nothing reaches the wheel. (Names are changed on the setup
// page, which refuses such a name too.)
void TestAlpaca::noRouteOfTheApiPutsANameOnTheLine() {
    AlpacaBench a({}, BoundedTcpServer::RequestLimit, Names);
    a.connectWheel();
    // Taken after the connect, so that only what the refused requests might add is looked at
    // below.
    const qsizetype before = a.wheel.intents().size();
    // Encoded as X%0D%0AWGOTO4, the line end travels inside the form body as part of the value and
    // does not break up the request.
    const QByteArray name = QUrl::toPercentEncoding(QStringLiteral("X\r\nWGOTO4"));
    QCOMPARE(a.client->put(QStringLiteral("action"), "Action=names&Parameters=" + name).error(),
             0x40C);
    for (const char* member : {"commandblind", "commandbool", "commandstring"})
        QCOMPARE(
            a.client->put(QString::fromLatin1(member), "Command=" + name + "&Raw=true").error(),
            0x400);
    QCOMPARE(a.wheel.intents().mid(before), QStringList());
    // The wheel still stands where the connect left it, so the WGOTO4 behind the line end was not
    // carried out.
    QCOMPARE(a.wheel.state().slot, 1);
}

VEK_TEST(TestAlpaca)
#include "tst_alpaca.moc"
