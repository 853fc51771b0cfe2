#include "AlpacaBench.h"
#include "TestMain.h"

#include <QAction>
#include <QJsonArray>
#include <QLabel>
#include <unistd.h>

// An Alpaca client drives the wheel through the running panel, over HTTP on the loopback
// address, while the panel shows every move as if its own keys had been pressed.
class TestAlpacaEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void connectThroughTheNetwork();
    void movesToEverySlotUpAndDown();
    void moveRefusedWhileAPanelBoxIsOpen();
    void disconnectThroughTheNetwork();
    void panelAndNetworkAgreeOnTheConnection();
    void connectingEndsWithAnErrorWhenTheWheelIsSilent();
    void connectOnAClosedPortSaysWhy_data();
    void connectOnAClosedPortSaysWhy();
    void moveToADeviceThatHasGone();
    void connectAfterAStrayReply();
};

// As if the panel's connect box had been answered with OK, and then the filter data read:
// the lamp lights, no box opens, and the names are the wheel's own.
void TestAlpacaEndToEnd::connectThroughTheNetwork() {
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

void TestAlpacaEndToEnd::movesToEverySlotUpAndDown() {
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

// The panel's user has the last word: while one of its boxes waits, nothing from the
// network changes the wheel, but reads are answered.
void TestAlpacaEndToEnd::moveRefusedWhileAPanelBoxIsOpen() {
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

void TestAlpacaEndToEnd::disconnectThroughTheNetwork() {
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
void TestAlpacaEndToEnd::panelAndNetworkAgreeOnTheConnection() {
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
void TestAlpacaEndToEnd::connectingEndsWithAnErrorWhenTheWheelIsSilent() {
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

// The port failed (a wrong port chosen at the panel): the client is told why, no box opens
// on the panel, and the panel stays disconnected.
void TestAlpacaEndToEnd::connectOnAClosedPortSaysWhy_data() {
    QTest::addColumn<bool>("deviceGone"); // else the port map leads to no device
    QTest::addColumn<QString>("said");
    QTest::newRow("no device at the mapped path")
        << false << "Port 1 is /nonexistent/vek-adapter, which does not exist.";
    QTest::newRow("device gone") << true << "Error 8018: ";
}

// A connect on a closed port opens it first; the client is told why it cannot be.
void TestAlpacaEndToEnd::connectOnAClosedPortSaysWhy() {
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
void TestAlpacaEndToEnd::moveToADeviceThatHasGone() {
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

// Text that arrives while disconnected makes the controller count itself connected while the
// lamp stays dark, where its CONNECT would disconnect. A connect through the network still
// runs the connect steps, and only those.
void TestAlpacaEndToEnd::connectAfterAStrayReply() {
    AlpacaBench a;
    QCOMPARE(::write(a.panel.pty.masterFd(), "3", 1), 1);
    QTRY_VERIFY(a.panel.controller->state().connected);
    QVERIFY(!lampLit(a.panel));
    QCOMPARE(a.client->put(QStringLiteral("connect")).error(), 0);
    QVERIFY(lampLit(a.panel));
    QTRY_VERIFY_WITH_TIMEOUT(a.connectingDone(), 10000);
    QCOMPARE(a.panel.heard().mid(0, 2), (QStringList{"WSMODE", "WHOME "}));
}

VEK_TEST(TestAlpacaEndToEnd)
#include "tst_alpacaendtoend.moc"
