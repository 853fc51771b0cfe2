#include "AlpacaClient.h"
#include "PanelBench.h"
#include "TestMain.h"
#include "webpanel/LivePanel.h"

#include <QSignalSpy>

// The live panel as a browser meets it over a real socket, served by the module's entry beside
// Alpaca on a wheel simulated on a pseudo-terminal: what each client receives, what reaches
// the wheel, and what a client that misbehaves costs.
class TestLivePanel : public QObject {
    Q_OBJECT
private slots:
    void aClientIsSentTheStateAndEveryChange();
    void intentsReachTheWheelAsTheFaceSendsThem_data();
    void intentsReachTheWheelAsTheFaceSendsThem();
    void aRefusalIsToldToTheAskerAlone();
    void messagesThatAreNoIntentAreRefusedWithTheReason_data();
    void messagesThatAreNoIntentAreRefusedWithTheReason();
    void anOversizedMessageClosesOnlyItsSocket();
    void aClientThatDoesNotReadIsDropped();
};

namespace {

WheelOptions wheelB() {
    WheelOptions options;
    options.names = {"CLEAR   ", "RED     ", "GREEN   ", "BLUE    ", "<B>X    "};
    options.identity = u'B';
    return options;
}

bool anyState(const PanelClient& c, const std::function<bool(const QJsonObject&)>& shows) {
    const QList<QJsonObject> states = c.states();
    return std::any_of(states.begin(), states.end(), shows);
}

bool settledAtSlot(const PanelClient& c, int slot) {
    const QJsonObject s = c.state();
    return s.value("connected").toBool() && !s.value("connecting").toBool() &&
           !s.value("moving").toBool() && !s.value("flashing").toBool() &&
           s.value("slot").toInt() == slot;
}

// Connected through the panel's own socket, settled at slot 1.
void connectThrough(PanelClient& c) {
    QTRY_VERIFY(c.joined());
    c.press("connect");
    QTRY_VERIFY_WITH_TIMEOUT(settledAtSlot(c, 1), 10000);
}

} // namespace

// Joining brings the state at once; a connect and a move made over Alpaca arrive as they go:
// the connect's steps, the flash of the move, the slot and the name the wheel holds.
void TestLivePanel::aClientIsSentTheStateAndEveryChange() {
    PanelBench b(wheelB());
    PanelClient c(b);
    QTRY_VERIFY(c.joined());
    QCOMPARE(c.state().value("connected"), QJsonValue(false));
    QCOMPARE(c.state().value("summary"), QJsonValue("not connected"));

    AlpacaClient alpaca(b.port);
    QCOMPARE(alpaca.put(QStringLiteral("connect")).error(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(settledAtSlot(c, 1), 10000);
    QVERIFY(anyState(c, [](const QJsonObject& s) {
        return s.value("connecting").toBool() && s.value("step") == QLatin1String("homing");
    }));
    QVERIFY(anyState(
        c, [](const QJsonObject& s) { return s.value("step") == QLatin1String("reading names"); }));
    QCOMPARE(c.state().value("names"),
             QJsonValue(QJsonArray{"CLEAR", "RED", "GREEN", "BLUE", "<B>X"}));
    QCOMPARE(c.state().value("identity"), QJsonValue("B"));
    QCOMPARE(c.state().value("display"), QJsonValue(b.panel.display()));

    const qsizetype before = c.states().size();
    QCOMPARE(alpaca.put(QStringLiteral("position"), "Position=4").error(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(settledAtSlot(c, 5), 10000);
    const QList<QJsonObject> move = c.states().mid(before);
    QVERIFY(std::any_of(move.begin(), move.end(), [](const QJsonObject& s) {
        return s.value("moving").toBool() && s.value("flashing").toBool();
    }));
    QCOMPARE(c.state().value("slotName"), QJsonValue("<B>X"));
    QCOMPARE(c.state().value("display"), QJsonValue(b.panel.display()));
}

void TestLivePanel::intentsReachTheWheelAsTheFaceSendsThem_data() {
    QTest::addColumn<QJsonObject>("intent");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("slot");
    QTest::newRow("next") << QJsonObject{{"intent", "next"}} << "WGOTO2" << 2;
    QTest::newRow("back, around to 5") << QJsonObject{{"intent", "back"}} << "WGOTO5" << 5;
    QTest::newRow("goto 4") << QJsonObject{{"intent", "goto"}, {"slot", 4}} << "WGOTO4" << 4;
    QTest::newRow("home") << QJsonObject{{"intent", "home"}} << "WHOME " << 1;
}

// Each key is the face's intent, and the wheel hears what the face sends for it.
void TestLivePanel::intentsReachTheWheelAsTheFaceSendsThem() {
    QFETCH(QJsonObject, intent);
    QFETCH(QString, command);
    QFETCH(int, slot);
    PanelBench b(wheelB());
    PanelClient c(b);
    connectThrough(c);
    QCOMPARE(b.panel.heard().mid(0, 2), (QStringList{"WSMODE", "WHOME "}));
    const qsizetype before = b.panel.heard().size();
    c.send(intent);
    QTRY_VERIFY_WITH_TIMEOUT(b.panel.heard().mid(before).contains(command), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(settledAtSlot(c, slot), 5000);
    QVERIFY(c.refusals().isEmpty());

    c.press("disconnect");
    QTRY_COMPARE(c.state().value("connected"), QJsonValue(false));
    QVERIFY(c.refusals().isEmpty());
}

// The refusal goes to the client that pressed, and to the log; the other client, which sees
// every state, hears nothing of it, and nothing reaches the wheel.
void TestLivePanel::aRefusalIsToldToTheAskerAlone() {
    PanelBench b(wheelB());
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
    QVERIFY(!b.panel.heardSoFar().contains(QStringLiteral("WGOTO2")));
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
    PanelBench b(wheelB());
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
    PanelBench b(wheelB());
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

// A client that sends but never reads: what it is sent piles up (here, the refusals of what
// it sends), and the server closes it once more than the bound waits, without a closing word
// that it would not read either; the others are not held up. (The log hears of it in bounds,
// behind the first refusals.)
void TestLivePanel::aClientThatDoesNotReadIsDropped() {
    PanelBench b(wheelB());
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
