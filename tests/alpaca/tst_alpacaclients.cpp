#include "AlpacaBench.h"
#include "TestMain.h"

#include <QJsonDocument>
#include <QTcpSocket>

// What Alpaca clients meet as they come and go and as they send their requests, on the fake
// face: a connect beyond the clients that may hold the wheel is refused, never paid for by one
// that holds it; and a client that waits to hear before it sends a body hears at once.
class TestAlpacaClients : public QObject {
    Q_OBJECT
private slots:
    void aConnectPastTheBoundIsRefused_data();
    void aConnectPastTheBoundIsRefused();
    void holdsEndWithADisconnectionElsewhere();
    void expectContinueIsAnswered_data();
    void expectContinueIsAnswered();
};

namespace alpacaclients {

QByteArray connectedTrue(quint32 client) {
    return "Connected=True&ClientID=" + QByteArray::number(client);
}

// Every client from the first up to last connected, each by a ClientID of its own, as scripts
// that take a fresh ClientID each run and end without disconnecting do.
void holdAll(AlpacaBench& a, quint32 last) {
    for (quint32 client = 1; client <= last; ++client)
        QCOMPARE(a.client->put(QStringLiteral("connected"), connectedTrue(client)).error(), 0);
}

// One HTTP exchange on a socket of its own, written and read as bytes, in the test's event
// loop beside the server.
class RawHttp {
public:
    explicit RawHttp(quint16 port) {
        QObject::connect(&m_socket, &QTcpSocket::readyRead,
                         [this] { m_read += m_socket.readAll(); });
        m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    }
    QTcpSocket& socket() { return m_socket; }
    void write(const QByteArray& bytes) { m_socket.write(bytes); }
    // What came so far, once it holds the text, the server has closed, or the limit passed.
    QByteArray readUntil(const QByteArray& text, int limit) {
        static_cast<void>(QTest::qWaitFor(
            [&] {
                return m_read.contains(text) ||
                       m_socket.state() == QAbstractSocket::UnconnectedState;
            },
            limit));
        return m_read;
    }

private:
    QTcpSocket m_socket;
    QByteArray m_read;
};

} // namespace alpacaclients

using namespace alpacaclients;

void TestAlpacaClients::aConnectPastTheBoundIsRefused_data() {
    QTest::addColumn<QByteArray>("member");
    QTest::addColumn<QByteArray>("body"); // the refused client's, ClientID 33
    QTest::newRow("Connected=True") << QByteArray("connected") << connectedTrue(33);
    QTest::newRow("Connect") << QByteArray("connect") << QByteArray("ClientID=33");
}

// The 33rd ClientID is refused with an error that says why, and nothing is asked of the wheel;
// the 32 that came first still hold it, though none of them has asked anything since: it is
// disconnected only when the last of them disconnects. A place freed is the newcomer's.
void TestAlpacaClients::aConnectPastTheBoundIsRefused() {
    QFETCH(QByteArray, member);
    QFETCH(QByteArray, body);
    AlpacaBench a;
    holdAll(a, FilterWheelDevice::MaxHolders);
    if (QTest::currentTestFailed())
        return;
    const QStringList connected{"connectWheel"};
    QCOMPARE(a.wheel.intents(), connected);
    const AlpacaClient::Reply refused = a.client->put(QString::fromLatin1(member), body);
    QCOMPARE(refused.status, 200);
    QCOMPARE(refused.error(), 0x40B);
    QCOMPARE(refused.message(),
             QStringLiteral("32 clients hold the filter wheel's connection, as many as may: a "
                            "connect from another is refused until one of them disconnects."));
    QCOMPARE(a.client->get(QStringLiteral("connected")).value(), QJsonValue(true));
    QCOMPARE(a.wheel.intents(), connected);

    const QByteArray last = QByteArray::number(FilterWheelDevice::MaxHolders);
    QCOMPARE(a.client->put(QStringLiteral("connected"), "Connected=False&ClientID=" + last).error(),
             0);
    QCOMPARE(a.client->put(QString::fromLatin1(member), body).error(), 0);
    for (quint32 client = 2; client <= 33; ++client)
        if (client != quint32(FilterWheelDevice::MaxHolders))
            QCOMPARE(
                a.client
                    ->put(QStringLiteral("disconnect"), "ClientID=" + QByteArray::number(client))
                    .error(),
                0);
    QCOMPARE(a.client->get(QStringLiteral("connected")).value(), QJsonValue(true));
    QCOMPARE(a.wheel.intents(), connected);
    QCOMPARE(a.client->put(QStringLiteral("disconnect"), "ClientID=1").error(), 0);
    QCOMPARE(a.wheel.intents(), (QStringList{"connectWheel", "disconnectWheel"}));
    QCOMPARE(a.client->get(QStringLiteral("connected")).value(), QJsonValue(false));
}

// The wheel disconnected elsewhere (the panel's Disconnect, INDI's) ends every hold: a newcomer
// then connects it again.
void TestAlpacaClients::holdsEndWithADisconnectionElsewhere() {
    AlpacaBench a;
    holdAll(a, FilterWheelDevice::MaxHolders);
    if (QTest::currentTestFailed())
        return;
    a.wheel.setState(FakeWheel::idle());
    QCOMPARE(a.client->get(QStringLiteral("connected")).value(), QJsonValue(false));
    QCOMPARE(a.client->put(QStringLiteral("connected"), connectedTrue(33)).error(), 0);
    QCOMPARE(a.client->get(QStringLiteral("connected")).value(), QJsonValue(true));
    QCOMPARE(a.wheel.intents(), (QStringList{"connectWheel", "connectWheel"}));
}

void TestAlpacaClients::expectContinueIsAnswered_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("first");  // what the client hears before it sends its body
    QTest::addColumn<QByteArray>("answer"); // and after
    const QByteArray put = "PUT /api/v1/filterwheel/0/connected HTTP/1.1\r\n"
                           "Host: 127.0.0.1\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\n";
    const QByteArray body = connectedTrue(7) + "&ClientTransactionID=5";
    const QByteArray length = "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    QTest::newRow("as curl sends it") << put + length + "Expect: 100-continue\r\n\r\n"
                                      << body << QByteArray("HTTP/1.1 100 Continue\r\n\r\n")
                                      << QByteArray("\"ClientTransactionID\":5");
    QTest::newRow("in other letters") << put + length + "expect: 100-Continue\r\n\r\n"
                                      << body << QByteArray("HTTP/1.1 100 Continue\r\n\r\n")
                                      << QByteArray("\"ClientTransactionID\":5");
    QTest::newRow("a body too large is refused before it comes")
        << put + "Content-Length: 1000000\r\nExpect: 100-continue\r\n\r\n"
        << QByteArray() << QByteArray("HTTP/1.1 413 Content Too Large\r\n")
        << QByteArray("Connection: close");
}

// The client sends its head and waits (curl waits a second, others far longer): it hears at
// once whether to send its body, then gets the answer to the whole request.
void TestAlpacaClients::expectContinueIsAnswered() {
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, answer);
    AlpacaBench a;
    RawHttp http(a.web.httpPort());
    http.write(head);
    const QByteArray heard = http.readUntil("\r\n\r\n", vektest::limit(5000));
    QVERIFY2(heard.startsWith(first), heard.constData());
    if (!body.isEmpty()) {
        QCOMPARE(heard, first);
        http.write(body);
    }
    const QByteArray all = http.readUntil(answer, vektest::limit(10000));
    QVERIFY2(all.contains(answer), all.constData());
    if (!body.isEmpty()) {
        QVERIFY2(all.sliced(first.size()).startsWith("HTTP/1.1 200 OK\r\n"), all.constData());
        QCOMPARE(a.wheel.intents(), QStringList{"connectWheel"});
    } else {
        QTRY_COMPARE(http.socket().state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(a.wheel.intents(), QStringList());
    }
}

VEK_TEST(TestAlpacaClients)
#include "tst_alpacaclients.moc"
