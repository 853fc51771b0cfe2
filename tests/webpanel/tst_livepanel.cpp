#include "PanelBench.h"
#include "TestMain.h"
#include "webpanel/LivePanel.h"

#include <QSignalSpy>

// The live panel as a browser meets it over a real socket, served by the module's entry beside
// Alpaca on a wheel the test scripts: what each client is told, what is asked of the wheel,
// and what a client that misbehaves costs.
class TestLivePanel : public QObject {
    Q_OBJECT
private slots:
    void aRefusalIsToldToTheAskerAlone();
    void messagesThatAreNoIntentAreRefusedWithTheReason_data();
    void messagesThatAreNoIntentAreRefusedWithTheReason();
    void anOversizedMessageClosesOnlyItsSocket();
    void aNewcomerBeyondTheBoundIsRefusedAtItsHandshake();
    void aClientThatDoesNotReadIsDropped();
};

namespace {

const QStringList NamesB{"CLEAR   ", "RED     ", "GREEN   ", "BLUE    ", "<B>X    "};

} // namespace

// The refusal goes to the client that pressed, and to the log; the other client, which sees
// every state, hears nothing of it, and nothing more is asked of the wheel.
void TestLivePanel::aRefusalIsToldToTheAskerAlone() {
    PanelBench b(NamesB);
    QSignalSpy logged(&b.wheel, &FilterWheel::logged);
    PanelClient asker(b);
    PanelClient other(b);
    QTRY_VERIFY(asker.joined() && other.joined());
    asker.press("next");
    QTRY_COMPARE(asker.refusals().size(), 1);
    const QJsonObject refusal = asker.refusals().first();
    QCOMPARE(refusal.value("intent"), QJsonValue("next"));
    QVERIFY2(refusal.value("reason").toString().contains("connect", Qt::CaseInsensitive),
             qPrintable(refusal.value("reason").toString()));
    QTRY_VERIFY(!logged.isEmpty());
    QVERIFY2(logged.first().at(1).toString().startsWith("Live panel: next refused: "),
             qPrintable(logged.first().at(1).toString()));

    // A refusal of its own reaches the other client after anything sent before it.
    other.send({{"intent", "goto"}, {"slot", "three"}});
    QTRY_COMPARE(other.refusals().size(), 1);
    QVERIFY(!other.refusals().first().contains("intent"));
    QCOMPARE(asker.refusals().size(), 1);
    QCOMPARE(b.wheel.intents(), QStringList{"next"});
}

void TestLivePanel::messagesThatAreNoIntentAreRefusedWithTheReason_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("binary");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not JSON") << QByteArray("next") << false << "JSON object";
    QTest::newRow("an unknown key")
        << QByteArray(R"({"intent":"rename"})") << false << "has no key \"rename\"";
    QTest::newRow("a slot out of range")
        << QByteArray(R"({"intent":"goto","slot":6})") << false << "Slot 6";
    QTest::newRow("binary") << QByteArray(R"({"intent":"next"})") << true << "text messages";
}

// Refused with the reason; the socket stays, and the next intent is carried out.
void TestLivePanel::messagesThatAreNoIntentAreRefusedWithTheReason() {
    QFETCH(QByteArray, message);
    QFETCH(bool, binary);
    QFETCH(QString, reason);
    PanelBench b(NamesB);
    PanelClient c(b);
    connectThrough(c);
    if (binary)
        c.socket.sendBinaryMessage(message);
    else
        c.socket.sendTextMessage(QString::fromUtf8(message));
    QTRY_COMPARE(c.refusals().size(), 1);
    QVERIFY2(c.refusals().first().value("reason").toString().contains(reason),
             qPrintable(c.refusals().first().value("reason").toString()));
    c.press("next");
    QTRY_VERIFY_WITH_TIMEOUT(settledAtSlot(c, 2), 5000);
    QCOMPARE(c.refusals().size(), 1);
}

// Closed with the reason before it is read whole; the other client goes on being served.
void TestLivePanel::anOversizedMessageClosesOnlyItsSocket() {
    PanelBench b(NamesB);
    PanelClient big(b);
    PanelClient other(b);
    QTRY_VERIFY(big.joined() && other.joined());
    big.socket.sendTextMessage(QString(panelprotocol::MaxIntentBytes + 1, u'x'));
    QTRY_VERIFY(big.closed);
    QCOMPARE(big.socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    QVERIFY(!big.socket.closeReason().isEmpty());
    other.press("connect");
    QTRY_VERIFY_WITH_TIMEOUT(settledAtSlot(other, 1), 10000);
    QVERIFY(!other.closed);
}

// The bound's newcomer is told why at its handshake, in plain HTTP, and joins once a place is
// free.
void TestLivePanel::aNewcomerBeyondTheBoundIsRefusedAtItsHandshake() {
    PanelBench b(NamesB);
    std::vector<std::unique_ptr<PanelClient>> clients;
    for (int i = 0; i < LivePanel::MaxClients; ++i)
        clients.push_back(std::make_unique<PanelClient>(b));
    QTRY_VERIFY(
        std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->joined(); }));

    RawSocketClient newcomer(b.port);
    QTRY_VERIFY(newcomer.socket.state() == QAbstractSocket::ConnectedState);
    newcomer.socket.write(
        RawSocketClient::handshake("/panel/socket", "127.0.0.1:" + QByteArray::number(b.port)));
    QTRY_VERIFY(newcomer.answered() && newcomer.dropped());
    QCOMPARE(newcomer.statusLine(), QByteArray("HTTP/1.1 503 Service Unavailable"));
    QVERIFY2(newcomer.body().contains("as many as it serves at once"), newcomer.body());

    clients.front()->socket.close();
    PanelClient later(b);
    QTRY_VERIFY(later.joined());
}

// A client that sends but never reads: what it is sent piles up (here, the refusals of what
// it sends), and the server closes it once more than the bound waits, without a closing word
// that it would not read either; the others are not held up. (The log hears of it in bounds,
// behind the first refusals.)
void TestLivePanel::aClientThatDoesNotReadIsDropped() {
    PanelBench b(NamesB);
    PanelClient other(b);
    RawSocketClient slow(b.port, false, 4096);
    QTRY_VERIFY(slow.socket.state() == QAbstractSocket::ConnectedState);
    slow.socket.write(
        RawSocketClient::handshake("/panel/socket", "127.0.0.1:" + QByteArray::number(b.port)));
    QTRY_VERIFY(other.joined());
    const QByteArray nonsense = RawSocketClient::frame("x");
    QTimer flood;
    int sent = 0;
    QObject::connect(&flood, &QTimer::timeout, [&] {
        for (int i = 0; i < 200 && !slow.dropped(); ++i, ++sent)
            slow.socket.write(nonsense);
    });
    flood.start(1);
    QTRY_VERIFY_WITH_TIMEOUT(slow.dropped(), 20000);
    flood.stop();
    QCOMPARE(slow.socket.error(), QAbstractSocket::RemoteHostClosedError);
    QVERIFY(!other.closed);
    other.press("connect");
    QTRY_VERIFY_WITH_TIMEOUT(settledAtSlot(other, 1), 10000);
}

VEK_TEST(TestLivePanel)
#include "tst_livepanel.moc"
