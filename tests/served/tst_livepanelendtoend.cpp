#include "AlpacaClient.h"
#include "PanelBench.h"
#include "TestMain.h"

// The live panel as a browser meets it over a real socket, served by the module's entry beside
// Alpaca on a wheel simulated on a pseudo-terminal: what each client receives as the wheel
// moves, and what reaches the wheel.
class TestLivePanelEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void aClientIsSentTheStateAndEveryChange();
    void intentsReachTheWheelAsTheFaceSendsThem_data();
    void intentsReachTheWheelAsTheFaceSendsThem();
};

namespace {

WheelOptions panelWheel() {
    WheelOptions options;
    options.names = {"CLEAR   ", "RED     ", "GREEN   ", "BLUE    ", "<B>X    "};
    options.identity = u'B';
    return options;
}

bool anyState(const PanelClient& c, const std::function<bool(const QJsonObject&)>& shows) {
    const QList<QJsonObject> states = c.states();
    return std::any_of(states.begin(), states.end(), shows);
}

} // namespace

// Joining brings the state at once; a connect and a move made over Alpaca arrive as they go:
// the connect's steps, the flash of the move, the slot and the name the wheel holds.
void TestLivePanelEndToEnd::aClientIsSentTheStateAndEveryChange() {
    PanelBench b(panelWheel());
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

void TestLivePanelEndToEnd::intentsReachTheWheelAsTheFaceSendsThem_data() {
    QTest::addColumn<QJsonObject>("intent");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("slot");
    QTest::newRow("next") << QJsonObject{{"intent", "next"}} << "WGOTO2" << 2;
    QTest::newRow("back, around to 5") << QJsonObject{{"intent", "back"}} << "WGOTO5" << 5;
    QTest::newRow("goto 4") << QJsonObject{{"intent", "goto"}, {"slot", 4}} << "WGOTO4" << 4;
    QTest::newRow("home") << QJsonObject{{"intent", "home"}} << "WHOME " << 1;
}

// Each key is the face's intent, and the wheel hears what the face sends for it.
void TestLivePanelEndToEnd::intentsReachTheWheelAsTheFaceSendsThem() {
    QFETCH(QJsonObject, intent);
    QFETCH(QString, command);
    QFETCH(int, slot);
    PanelBench b(panelWheel());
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

VEK_TEST(TestLivePanelEndToEnd)
#include "tst_livepanelendtoend.moc"
