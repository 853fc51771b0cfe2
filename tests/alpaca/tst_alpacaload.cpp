#include "Addresses.h"
#include "AlpacaBench.h"
#include "HeapInUse.h"
#include "TestMain.h"
#include "webhost/BoundedTcpServer.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <memory>

// Bad input and load on the loopback address, in bounded bursts: every request gets a
// defined answer or its connection is dropped, nothing is asked of the wheel, and memory stays
// flat.
class TestAlpacaLoad : public QObject {
    Q_OBJECT
private slots:
    void refusalsOverHttp_data();
    void refusalsOverHttp();
    void garbageIsNoRequest_data();
    void garbageIsNoRequest();
    void bodyFarLargerThanAnyRequestIsDropped();
    void manyClientsAtOnce();
    void memoryStaysFlat();
    void freshClientAnsweredBesideSlowOnes_data();
    void freshClientAnsweredBesideSlowOnes();
    void otherAddressKeepsItsConnection();
    void connectionAfterTheAnswer_data();
    void connectionAfterTheAnswer();
    void notHttpClosedAtOnce_data();
    void notHttpClosedAtOnce();
    void requestNotWholeInTimeIsClosed_data();
    void requestNotWholeInTimeIsClosed();
    void webSocketUpgradeGetsOneAnswer();
    void discoveryFloodGetsBoundedAnswers();
    void pipelinedRequestsWaitBehindAHeldAnswer();
    void requestsBehindAHeldAnswerAreBounded_data();
    void requestsBehindAHeldAnswerAreBounded();
    void heldAnswerOutlastsTheRequestLimit();
};

namespace {

// A client on a bare socket, for what a well-behaved client never sends. It may come from
// another loopback address than 127.0.0.1, as another machine would.
struct RawClient {
    QTcpSocket socket;
    QByteArray received;
    bool wasConnected = false;

    explicit RawClient(quint16 port, const QHostAddress& from = QHostAddress::LocalHost) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::connected, [this] { wasConnected = true; });
        socket.bind(from);
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    }
    bool answered() const { return received.contains("\r\n\r\n"); }
    int answers() const { return int(received.count("HTTP/1.1 ")); }
    bool dropped() const { return socket.state() == QAbstractSocket::UnconnectedState; }
    bool done() const { return answered() || dropped(); }
};

using RawClients = std::vector<std::unique_ptr<RawClient>>;

// A connect that goes on for the time, then fails as one to a wheel that never answers does.
FakeWheel::Effect failsAfter(std::chrono::milliseconds time) {
    return [time](FakeWheel& wheel, const QString&) {
        wheel.change([](FilterWheel::State& s) { s.connected = s.connecting = true; });
        wheel.changeLater(
            [](FilterWheel::State& s) {
                s = FakeWheel::idle();
                s.connectOutcome = FilterWheel::Result::failure(
                    FilterWheel::Status::Failed,
                    QStringLiteral("The wheel did not report the end of the move."));
            },
            time);
    };
}

const QByteArray NameRequest = "GET /api/v1/filterwheel/0/name HTTP/1.1\r\nHost: x\r\n\r\n";

QByteArray connectRequest() {
    const QByteArray body = "Connected=True&ClientID=7";
    return "PUT /api/v1/filterwheel/0/connected HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The JSON bodies of the answers received, in the order they came.
QList<QJsonObject> answerBodies(const QByteArray& received) {
    QList<QJsonObject> bodies;
    qsizetype at = 0;
    for (;;) {
        const qsizetype headEnd = received.indexOf("\r\n\r\n", at);
        if (headEnd < 0)
            return bodies;
        const QByteArray head = received.mid(at, headEnd - at).toLower();
        const qsizetype length = head.indexOf("content-length: ");
        const qsizetype size =
            length < 0 ? 0 : head.mid(length + 16).split('\r').first().toLongLong();
        bodies.append(QJsonDocument::fromJson(received.mid(headEnd + 4, size)).object());
        at = headEnd + 4 + size;
    }
}

RawClients rawClients(AlpacaBench& a, int count) {
    RawClients clients;
    for (int i = 0; i < count; ++i)
        clients.push_back(std::make_unique<RawClient>(a.web.httpPort()));
    return clients;
}

bool allConnected(const RawClients& clients) {
    return std::all_of(clients.begin(), clients.end(),
                       [](const auto& c) { return c->wasConnected; });
}

using vektest::loopback;

// The wheel as it was: nothing asked of it.
bool undisturbed(AlpacaBench& a) {
    return a.wheel.intents().isEmpty();
}

} // namespace

void TestAlpacaLoad::refusalsOverHttp_data() {
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::newRow("unknown path") << QByteArray("GET") << "/api/v1/filterwheel/0/colour"
                                  << QByteArray() << 404;
    QTest::newRow("wrong version")
        << QByteArray("GET") << "/api/v2/filterwheel/0/position" << QByteArray() << 404;
    QTest::newRow("POST") << QByteArray("POST") << "/api/v1/filterwheel/0/position"
                          << QByteArray("Position=1") << 405;
    QTest::newRow("DELETE") << QByteArray("DELETE") << "/api/v1/filterwheel/0/connected"
                            << QByteArray() << 405;
    QTest::newRow("device not configured")
        << QByteArray("GET") << "/api/v1/filterwheel/99999/position" << QByteArray() << 400;
    QTest::newRow("client ID not a number")
        << QByteArray("GET") << "/api/v1/filterwheel/0/name?ClientID=x" << QByteArray() << 400;
    QTest::newRow("required parameter missing")
        << QByteArray("PUT") << "/api/v1/filterwheel/0/position" << QByteArray("ClientID=1") << 400;
}

void TestAlpacaLoad::refusalsOverHttp() {
    QFETCH(QByteArray, verb);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    AlpacaBench a;
    const AlpacaClient::Reply r = a.client->send(verb, path, body);
    QCOMPARE(r.status, status);
    QVERIFY2(r.contentType.startsWith("text/plain"), r.contentType.constData());
    QVERIFY(!r.body.isEmpty());
    QVERIFY(undisturbed(a));
}

void TestAlpacaLoad::garbageIsNoRequest_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("close"); // the client goes away after sending
    QTest::newRow("not HTTP") << QByteArray("HELLO WHEEL\r\n\r\n") << false;
    QTest::newRow("binary") << QByteArray("\x00\xff\x13\x37\r\n\r\n", 8) << false;
    QTest::newRow("request cut off, client gone")
        << QByteArray("GET /api/v1/filterwheel/0/na") << true;
    QTest::newRow("body cut off, client gone")
        << QByteArray("PUT /api/v1/filterwheel/0/position HTTP/1.1\r\nHost: x\r\n"
                      "Content-Type: application/x-www-form-urlencoded\r\n"
                      "Content-Length: 100\r\n\r\nPosi")
        << true;
}

// Answered or dropped; either way the server serves the next client, and nothing is asked of
// the wheel.
void TestAlpacaLoad::garbageIsNoRequest() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, close);
    AlpacaBench a;
    {
        RawClient raw(a.web.httpPort());
        QVERIFY(raw.socket.waitForConnected(vektest::limit(5000)));
        raw.socket.write(bytes);
        raw.socket.flush();
        if (close)
            raw.socket.abort();
        else
            QTRY_VERIFY(raw.done());
        if (raw.answered())
            QVERIFY2(raw.received.startsWith("HTTP/1.1 4"), raw.received.constData());
    }
    QCOMPARE(a.client->get(QStringLiteral("name")).error(), 0);
    QVERIFY(undisturbed(a));
}

void TestAlpacaLoad::bodyFarLargerThanAnyRequestIsDropped() {
    AlpacaBench a;
    RawClient raw(a.web.httpPort());
    QVERIFY(raw.socket.waitForConnected(vektest::limit(5000)));
    const qint64 size = 8 * BoundedTcpServer::MaxRequestBytes;
    raw.socket.write("PUT /api/v1/filterwheel/0/position HTTP/1.1\r\nHost: x\r\n"
                     "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                     QByteArray::number(size) + "\r\n\r\nPosition=1&Padding=");
    raw.socket.write(QByteArray(size, 'x'));
    QTRY_VERIFY(raw.dropped());
    QVERIFY(!raw.answered());
    QCOMPARE(a.client->get(QStringLiteral("name")).error(), 0);
    QVERIFY(undisturbed(a));
}

// More clients than the server takes, all at once, from several addresses: each is answered
// or closed, at least as many are answered as the server takes, and afterwards it serves as
// before.
void TestAlpacaLoad::manyClientsAtOnce() {
    AlpacaBench a;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 3 * BoundedTcpServer::MaxClients; ++i) {
        clients.push_back(std::make_unique<RawClient>(a.web.httpPort(), loopback(1 + i % 6)));
        clients.back()->socket.write("GET /api/v1/filterwheel/0/connected?ClientTransactionID=" +
                                     QByteArray::number(i) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    const auto allDone = [&] {
        return std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->done(); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(allDone(), 20000);
    const auto answered =
        std::count_if(clients.begin(), clients.end(), [](const auto& c) { return c->answered(); });
    QVERIFY2(answered >= BoundedTcpServer::MaxClients, qPrintable(QString::number(answered)));
    for (const auto& c : clients)
        if (c->answered())
            QVERIFY(c->received.startsWith("HTTP/1.1 200"));
    clients.clear();
    // Every place is free again once the server has seen the clients go: as many clients as
    // it takes are all answered.
    const auto* tcp = a.web.findChild<BoundedTcpServer*>();
    QVERIFY(tcp);
    QTRY_COMPARE(tcp->clients(), 0);
    for (int i = 0; i < BoundedTcpServer::MaxClients; ++i) {
        clients.push_back(std::make_unique<RawClient>(a.web.httpPort(), loopback(1 + i % 4)));
        clients.back()->socket.write(NameRequest);
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->answered(); }),
        20000);
    clients.clear();
    QTRY_COMPARE(tcp->clients(), 0);
    QCOMPARE(a.client->get(QStringLiteral("connected")).value(), QJsonValue(false));
    QVERIFY(undisturbed(a));
}

// Rounds of the same mixed load: after the first has filled Qt's caches, the next ones
// leave the heap where it was.
void TestAlpacaLoad::memoryStaysFlat() {
    AlpacaBench a;
    const auto round = [&] {
        for (int i = 0; i < 200; ++i)
            a.client->get(QStringLiteral("position"),
                          QStringLiteral("ClientTransactionID=%1").arg(i));
        for (int i = 0; i < 3; ++i) {
            RawClient big(a.web.httpPort());
            big.socket.write("PUT /api/v1/filterwheel/0/position HTTP/1.1\r\nContent-Length: "
                             "9000000\r\n\r\n");
            big.socket.write(QByteArray(4 * BoundedTcpServer::MaxRequestBytes, 'x'));
            QTRY_VERIFY(big.dropped());
        }
    };
    const qint64 grown = heapGrowthOver(round);
    QVERIFY2(grown < 256 * 1024,
             qPrintable(QStringLiteral("heap grew by %1 KiB").arg(grown / 1024)));
    QVERIFY(undisturbed(a));
}

void TestAlpacaLoad::freshClientAnsweredBesideSlowOnes_data() {
    QTest::addColumn<int>("slow");
    QTest::addColumn<bool>("dripping"); // a byte of a request every 2 s, else nothing at all
    QTest::newRow("32 idle") << 32 << false;
    QTest::newRow("64 idle") << 64 << false;
    QTest::newRow("32 sending a byte every 2 s") << 32 << true;
    QTest::newRow("64 sending a byte every 2 s") << 64 << true;
}

// Slow connections from the client's own address hold places; a client that comes after them
// is answered within a second all the same.
void TestAlpacaLoad::freshClientAnsweredBesideSlowOnes() {
    QFETCH(int, slow);
    QFETCH(bool, dripping);
    AlpacaBench a;
    const RawClients clients = rawClients(a, slow);
    QTRY_VERIFY(allConnected(clients));
    int sent = 0;
    const auto sendByte = [&] {
        for (const auto& c : clients)
            c->socket.write(NameRequest.mid(sent, 1));
        ++sent;
    };
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, sendByte);
    if (dripping) {
        sendByte();
        drip.start(2000);
        QTRY_VERIFY_WITH_TIMEOUT(sent == 2, 5000);
    }
    RawClient fresh(a.web.httpPort());
    fresh.socket.write(NameRequest);
    QTRY_VERIFY_WITH_TIMEOUT(fresh.answered(), 1000);
    QVERIFY2(fresh.received.startsWith("HTTP/1.1 200"), fresh.received.constData());
}

// Connections from one address give way to each other, not to those of another address.
void TestAlpacaLoad::otherAddressKeepsItsConnection() {
    AlpacaBench a;
    RawClient other(a.web.httpPort(), loopback(2));
    other.socket.write(NameRequest);
    QTRY_VERIFY(other.answered());
    const RawClients clients = rawClients(a, 2 * BoundedTcpServer::MaxClients);
    QTRY_VERIFY(allConnected(clients));
    RawClient last(a.web.httpPort()); // accepted after all the others
    last.socket.write(NameRequest);
    QTRY_VERIFY(last.answered());
    other.socket.write(NameRequest);
    QTRY_COMPARE(other.answers(), 2);
    QVERIFY(!other.dropped());
}

void TestAlpacaLoad::connectionAfterTheAnswer_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("closed");
    const QByteArray line = "GET /api/v1/filterwheel/0/name ";
    QTest::newRow("HTTP/1.0") << line + "HTTP/1.0\r\n\r\n" << true;
    QTest::newRow("HTTP/1.0, keep-alive") << line + "HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"
                                          << false;
    QTest::newRow("HTTP/1.1") << line + "HTTP/1.1\r\nHost: x\r\n\r\n" << false;
    QTest::newRow("HTTP/1.1, close") << line + "HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
                                     << true;
    QTest::newRow("HTTP/1.1, close among others")
        << line + "HTTP/1.1\r\nHost: x\r\nconnection: TE, Close\r\n\r\n"
        << true;
}

// Closed once the whole answer is out, or kept for the next request.
void TestAlpacaLoad::connectionAfterTheAnswer() {
    QFETCH(QByteArray, request);
    QFETCH(bool, closed);
    AlpacaBench a;
    RawClient raw(a.web.httpPort());
    raw.socket.write(request);
    if (closed) {
        QTRY_VERIFY_WITH_TIMEOUT(raw.dropped(), 1000);
        QCOMPARE(raw.answers(), 1);
        const QByteArray body = raw.received.mid(raw.received.indexOf("\r\n\r\n") + 4);
        QCOMPARE(QJsonDocument::fromJson(body).object().value("Value").toString(),
                 FilterWheelDevice::deviceName());
    } else {
        QTRY_COMPARE(raw.answers(), 1);
        raw.socket.write(request);
        QTRY_COMPARE(raw.answers(), 2);
        QVERIFY(!raw.dropped());
    }
}

void TestAlpacaLoad::notHttpClosedAtOnce_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("TLS hello") << QByteArray::fromHex("160301020001000"
                                                      "1fc0303a1b2c3d4e5f60718293a4b5c6d7e8f");
    QTest::newRow("SSL 2 hello") << QByteArray::fromHex("802e0100020015000000100100800700c0");
    QTest::newRow("NUL") << QByteArray(1, '\0');
}

// A byte no HTTP request begins with: closed, with nothing written back.
void TestAlpacaLoad::notHttpClosedAtOnce() {
    QFETCH(QByteArray, bytes);
    AlpacaBench a;
    RawClient raw(a.web.httpPort());
    raw.socket.write(bytes);
    QTRY_VERIFY_WITH_TIMEOUT(raw.dropped(), 1000);
    QVERIFY(raw.received.isEmpty());
}

void TestAlpacaLoad::requestNotWholeInTimeIsClosed_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("dripping"); // then one more byte of the request every second
    QTest::newRow("body short of its length")
        << QByteArray("PUT /api/v1/filterwheel/0/position HTTP/1.1\r\nHost: x\r\n"
                      "Content-Type: application/x-www-form-urlencoded\r\n"
                      "Content-Length: 100\r\n\r\nPosi")
        << false;
    QTest::newRow("a byte every quarter of the limit") << QByteArray("G") << true;
}

// The time a request has counts from its first byte; further bytes do not extend it.
void TestAlpacaLoad::requestNotWholeInTimeIsClosed() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, dripping);
    const std::chrono::milliseconds limit = 1500ms; // BoundedTcpServer::RequestLimit, shortened
    AlpacaBench a(0, limit);
    RawClient raw(a.web.httpPort());
    raw.socket.write(bytes);
    qsizetype sent = bytes.size();
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout,
                     [&] { raw.socket.write(NameRequest.mid(sent++, 1)); });
    if (dripping)
        drip.start(limit / 4);
    QTRY_VERIFY_WITH_TIMEOUT(raw.dropped(), int(limit.count()) + 2000);
    QVERIFY(!raw.answered());
    QCOMPARE(a.client->get(QStringLiteral("name")).error(), 0);
}

// The server takes no WebSocket: the request is answered as any other, once, and the
// connection closed.
void TestAlpacaLoad::webSocketUpgradeGetsOneAnswer() {
    AlpacaBench a;
    RawClient raw(a.web.httpPort());
    raw.socket.write("GET /api/v1/filterwheel/0/name HTTP/1.1\r\nHost: x\r\n"
                     "Connection: Upgrade\r\nUpgrade: websocket\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                     "Sec-WebSocket-Version: 13\r\n\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(raw.dropped(), 2000);
    QCOMPARE(raw.answers(), 1);
    QVERIFY2(raw.received.startsWith("HTTP/1.1 200"), raw.received.constData());
}

// Questions as fast as this test sends them: the answers stay within the server's rate, some
// come all the same, and a client that asks once the flood is over is answered.
void TestAlpacaLoad::discoveryFloodGetsBoundedAnswers() {
    AlpacaBench a;
    const QHostAddress server(QHostAddress::LocalHost);
    const quint16 port = a.web.discoveryPort();
    QUdpSocket flooder;
    QVERIFY(flooder.bind(server, 0));
    int sent = 0;
    int answers = 0;
    QObject::connect(&flooder, &QUdpSocket::readyRead, [&] {
        for (; flooder.hasPendingDatagrams(); ++answers)
            flooder.receiveDatagram();
    });
    QTimer flood;
    QObject::connect(&flood, &QTimer::timeout, [&] {
        for (int i = 0; i < 500; ++i)
            sent += flooder.writeDatagram("alpacadiscovery1", server, port) > 0;
    });
    QElapsedTimer elapsed;
    elapsed.start();
    flood.start(1);
    QTRY_VERIFY_WITH_TIMEOUT(sent >= 40000, 20000);
    flood.stop();

    QUdpSocket client;
    QVERIFY(client.bind(server, 0));
    const auto answeredAfterAsking = [&] {
        client.writeDatagram("alpacadiscovery1", server, port);
        return client.hasPendingDatagrams();
    };
    QTRY_VERIFY_WITH_TIMEOUT(answeredAfterAsking(), 5000);
    const qint64 windows = elapsed.elapsed() / WebHost::DiscoveryWindow.count() + 2;
    QVERIFY2(answers > 0 && answers <= WebHost::DiscoveryPerWindow * windows,
             qPrintable(QStringLiteral("%1 answers to %2 questions in %3 ms")
                            .arg(answers)
                            .arg(sent)
                            .arg(elapsed.elapsed())));
}

// HTTP answers a connection's requests in the order they came: those sent behind a request
// whose answer waits for the connect are answered after it, and say what is so by then.
void TestAlpacaLoad::pipelinedRequestsWaitBehindAHeldAnswer() {
    AlpacaBench a;
    a.wheel.answer(QStringLiteral("connectWheel"), {}, [](FakeWheel& w, const QString&) {
        w.change([](FilterWheel::State& s) { s.connected = s.connecting = true; });
    });
    RawClient raw(a.web.httpPort());
    raw.socket.write(connectRequest() +
                     "GET /api/v1/filterwheel/0/connected HTTP/1.1\r\nHost: x\r\n\r\n"
                     "GET /api/v1/filterwheel/0/names HTTP/1.1\r\nHost: x\r\n\r\n");
    QTRY_VERIFY(a.wheel.state().connecting);
    QCOMPARE(a.client->get(QStringLiteral("connecting")).value(), QJsonValue(true));
    QCOMPARE(raw.answers(), 0);
    a.wheel.setState(FakeWheel::connectedAt());
    QTRY_COMPARE_WITH_TIMEOUT(raw.answers(), 3, 10000);
    const QList<QJsonObject> bodies = answerBodies(raw.received);
    QCOMPARE(bodies.size(), 3);
    QCOMPARE(bodies[0].value("ErrorNumber").toInt(-1), 0);
    QVERIFY(!bodies[0].contains("Value"));
    QCOMPARE(bodies[1].value("Value"), QJsonValue(true));
    QCOMPARE(bodies[2].value("Value").toArray().size(), 5);
    QVERIFY(bodies[0].value("ServerTransactionID").toInteger() <
            bodies[1].value("ServerTransactionID").toInteger());
    QVERIFY(bodies[1].value("ServerTransactionID").toInteger() <
            bodies[2].value("ServerTransactionID").toInteger());
    QVERIFY(!raw.dropped());
}

void TestAlpacaLoad::requestsBehindAHeldAnswerAreBounded_data() {
    QTest::addColumn<int>("behind");
    QTest::addColumn<bool>("dropped");
    QTest::newRow("as many as may wait") << WebHost::MaxWaitingPerConnection << false;
    QTest::newRow("one more") << WebHost::MaxWaitingPerConnection + 1 << true;
}

// A connection that piles requests behind a held answer is closed, and costs the others
// nothing; one within the bound gets every answer, in order, once the connect has ended.
void TestAlpacaLoad::requestsBehindAHeldAnswerAreBounded() {
    QFETCH(int, behind);
    QFETCH(bool, dropped);
    AlpacaBench a;
    a.wheel.answer(QStringLiteral("connectWheel"), {}, failsAfter(1000ms));
    RawClient raw(a.web.httpPort());
    QByteArray requests = connectRequest();
    for (int i = 0; i < behind; ++i)
        requests += NameRequest;
    raw.socket.write(requests);
    QTRY_VERIFY(a.wheel.state().connecting);
    QCOMPARE(a.client->get(QStringLiteral("name")).error(), 0);
    if (dropped) {
        QTRY_VERIFY(raw.dropped());
        QCOMPARE(raw.answers(), 0);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(raw.answers(), 1 + behind, 10000);
    const QList<QJsonObject> bodies = answerBodies(raw.received);
    QCOMPARE(bodies.first().value("ErrorNumber").toInt(-1), 0x500);
    QCOMPARE(bodies.last().value("Value").toString(), FilterWheelDevice::deviceName());
    QVERIFY(!raw.dropped());
}

// The request limit bounds a request's arrival; an answer held for the connect is bounded by
// the server, and once it is out the limit runs for the next request again.
void TestAlpacaLoad::heldAnswerOutlastsTheRequestLimit() {
    const std::chrono::milliseconds limit = 500ms; // BoundedTcpServer::RequestLimit, shortened
    AlpacaBench a(0, limit);
    a.wheel.answer(QStringLiteral("connectWheel"), {}, failsAfter(4 * limit));
    RawClient raw(a.web.httpPort());
    raw.socket.write(connectRequest());
    // The time the wheel takes to fail the connect.
    QTRY_VERIFY_WITH_TIMEOUT(raw.answered(), 10000);
    QVERIFY(!raw.dropped());
    QCOMPARE(answerBodies(raw.received).first().value("ErrorNumber").toInt(-1), 0x500);
    raw.socket.write("G");
    QTRY_VERIFY_WITH_TIMEOUT(raw.dropped(), int(limit.count()) + 2000);
    QCOMPARE(raw.answers(), 1);
}

VEK_TEST(TestAlpacaLoad)
#include "tst_alpacaload.moc"
