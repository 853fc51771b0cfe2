#include "IndiBench.h"
#include "TestMain.h"
#include "ui/LampShape.h"

#include <QJsonArray>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <unistd.h>

// One wheel, many hands: the panel driven by its keys while an INDI client and an Alpaca
// client drive the same wheel on a pseudo-terminal. What each is told, the bytes on the wire,
// the display and the pointer as the window shows them.
class TestManyHands : public QObject {
    Q_OBJECT
private slots:
    void namesTypedAtThePanelAreServedOnceTheWheelHoldsThem();
    void aConnectAtThePanelReadsTheNamesForTheClients();
    void thePanelAloneConnectsAsItAlwaysHas();
    void aFailedMoveIsAnErrorUntilTheWheelReports();
    void aMoveNeverSentDoesNotFlash_data();
    void aMoveNeverSentDoesNotFlash();
    void sendFilterDataSaysSoWhenTheLinkGoesDuringItsBox();
    void theHourglassShowsForEveryMove_data();
    void theHourglassShowsForEveryMove();
    void indiShowsTheTrueStateOnceTheBoxCloses();
    void aReplyAfterDisconnectLeavesTheFaceDisconnected();
    void theFirstOfTwoMovesEndsTheFlashButNotTheMove();
    void nextDuringAMoveAskedFromTheNetworkCountsFromTheLastReport();
    void aDisconnectElsewhereEndsEveryAlpacaHold_data();
    void aDisconnectElsewhereEndsEveryAlpacaHold();
    void aConnectionMadeElsewhereOutlastsItsAlpacaClients_data();
    void aConnectionMadeElsewhereOutlastsItsAlpacaClients();
    void theWheelIsAskedAgainWhenItsDeviceComesBack();
    void aRenameSaysWhatTheWheelHoldsAndGoesBackToItsSlot();

private:
    QTemporaryDir m_dir;
};

namespace {

using Got = IndiClient::Got;

enum class Hand { PanelKey, Indi, Alpaca };

WheelOptions wheelB() {
    WheelOptions options;
    options.names = {"CLEAR   ", "RED     ", "GREEN   ", "BLUE    ", "H-ALPHA "};
    options.identity = u'B';
    return options;
}

// The bench with an Alpaca client beside its INDI clients.
struct Hands {
    IndiBench b;
    AlpacaClient alpaca{b.web.httpPort()};

    explicit Hands(WheelOptions options = wheelB(), const Bench::Port1& port1 = {})
        : b(std::move(options), port1) {}

    Bench& panel() { return b.panel; }
    int position() { return alpaca.get(QStringLiteral("position")).value().toInt(-2); }
    QJsonValue names() { return alpaca.get(QStringLiteral("names")).value(); }
    bool flashing() { return b.panel.controller->tmrFlash().isActive(); }
    void connectOverAlpaca() {
        QCOMPARE(alpaca.put(QStringLiteral("connect")).error(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            alpaca.get(QStringLiteral("connecting")).value() == QJsonValue(false), 10000);
        QTRY_VERIFY(settledAt(b.panel, 1));
    }
    // The device goes away under the open port, and the panel shows it.
    void pullAdapter() {
        b.panel.wheel.reset();
        b.panel.pty.closeMaster();
        QTRY_VERIFY(b.panel.widget("txtCheckLink")->isVisible());
    }
    // A move asked by one of the hands, to slot n (counted from 1).
    void move(Hand hand, IndiClient& c, int slot) {
        switch (hand) {
        case Hand::PanelKey:
            b.panel.key(Qt::Key_F1 + slot - 1);
            break;
        case Hand::Indi:
            b.move(c, QString::number(slot));
            break;
        case Hand::Alpaca:
            alpaca.put(QStringLiteral("position"), "Position=" + QByteArray::number(slot - 1));
            break;
        }
    }
};

QStringList commandsOnly(QStringList heard) {
    heard.removeAll(QStringLiteral("WFILTR"));
    return heard;
}

} // namespace

Q_DECLARE_METATYPE(Hand)

namespace {

void panelOrIndi() {
    QTest::addColumn<Hand>("hand");
    QTest::newRow("the panel") << Hand::PanelKey;
    QTest::newRow("an INDI client") << Hand::Indi;
}

QByteArray setConnected(bool on, int client) {
    return (on ? "Connected=True&ClientID=" : "Connected=False&ClientID=") +
           QByteArray::number(client);
}

void everyHand() {
    QTest::addColumn<Hand>("hand");
    QTest::newRow("the panel's keys") << Hand::PanelKey;
    QTest::newRow("an INDI client") << Hand::Indi;
    QTest::newRow("an Alpaca client") << Hand::Alpaca;
}

} // namespace

// Rename Filter changes the panel's own names; the clients are served what the wheel holds
// until Send Filter Data has stored them and they have been read back.
void TestManyHands::namesTypedAtThePanelAreServedOnceTheWheelHoldsThem() {
    Hands h;
    const auto c = h.b.listening();
    h.b.connectWheel(*c);
    h.panel().key(Qt::Key_S, Qt::ControlModifier); // Setup Filters
    h.panel().scripted.answerInput(QStringLiteral("2"));
    h.panel().scripted.answerInput(QStringLiteral("blue"));
    const qsizetype mark = c->mark();
    h.panel().click("cmdRenameFilters");
    QCOMPARE(h.panel().controller->state().filterNames[1], QStringLiteral("BLUE    "));
    QCOMPARE(h.names(), QJsonValue(QJsonArray{"CLEAR", "RED", "GREEN", "BLUE", "H-ALPHA"}));
    QVERIFY(h.b.panel.heardSoFar().filter(QStringLiteral("*")).isEmpty());
    QCOMPARE(c->since(mark, "setTextVector", "FILTER_NAME").size(), 0);
    h.panel().scripted.answerYesNo(Toolkit::AnswerYes);
    h.panel().click("cmdDefineFilters");
    QTRY_COMPARE(h.b.wheel.state().names[1], QStringLiteral("BLUE    "));
    QTRY_COMPARE(h.names(), QJsonValue(QJsonArray{"CLEAR", "BLUE", "GREEN", "BLUE", "H-ALPHA"}));
    QTRY_VERIFY(!c->since(mark, "setTextVector", "FILTER_NAME").isEmpty());
    QCOMPARE(c->since(mark, "setTextVector", "FILTER_NAME").last().value("FILTER_SLOT_NAME_2"),
             QStringLiteral("BLUE"));
    QCOMPARE(h.b.panel.wheel->names()[1], QStringLiteral("BLUE    "));
}

// Connected at the panel's keys: the clients see connecting until the wheel has homed and its
// names and identity are in; the wheel's vectors come with its own names and a slot in range.
void TestManyHands::aConnectAtThePanelReadsTheNamesForTheClients() {
    Hands h;
    const auto c = h.b.listening();
    const qsizetype mark = c->mark();
    h.panel().key(Qt::Key_C, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!c->since(mark, "defTextVector", "FILTER_NAME").isEmpty(), 10000);
    const Got names = c->since(mark, "defTextVector", "FILTER_NAME").first();
    QCOMPARE(names.value("FILTER_SLOT_NAME_1"), QStringLiteral("CLEAR"));
    QCOMPARE(names.value("FILTER_SLOT_NAME_5"), QStringLiteral("H-ALPHA"));
    const Got slot = c->since(mark, "defNumberVector", "FILTER_SLOT").first();
    QCOMPARE(slot.value("FILTER_SLOT_VALUE"), QStringLiteral("1"));
    QCOMPARE(c->states(mark, "setSwitchVector", "CONNECTION", "CONNECT"),
             (QStringList{"Busy On", "Ok On"}));
    QCOMPARE(h.b.wheel.state().identity, QStringLiteral("B"));
    QCOMPARE(h.names(), QJsonValue(QJsonArray{"CLEAR", "RED", "GREEN", "BLUE", "H-ALPHA"}));
    const QStringList heard = commandsOnly(h.panel().heard());
    QCOMPARE(heard, (QStringList{"WSMODE", "WHOME ", "WREAD ", "WIDENT"}));
}

// Serving nothing, the panel sends what it always has: no name read, no identity request.
void TestManyHands::thePanelAloneConnectsAsItAlwaysHas() {
    Bench panel(wheelB());
    FilterWheel& wheel = panel.face();
    panel.key(Qt::Key_C, Qt::ControlModifier);
    QTRY_VERIFY(settledAt(panel, 1));
    QCOMPARE(panel.heardSoFar(), (QStringList{"WSMODE", "WHOME ", "WFILTR"}));
    QCOMPARE(wheel.state().names,
             (QStringList{"FILTER 1", "FILTER 2", "FILTER 3", "FILTER 4", "FILTER 5"}));
}

// The wheel falls silent after a move is asked: Alpaca's position is -1 while the move may
// still end, then an error that says why, as INDI's Alert does, until the wheel reports again.
void TestManyHands::aFailedMoveIsAnErrorUntilTheWheelReports() {
    Hands h;
    const auto c = h.b.listening();
    h.connectOverAlpaca();
    h.b.panel.controller->sequencer().setMoveLimit(300ms);
    h.panel().wheel->setSilent(true);
    const qsizetype mark = c->mark();
    QCOMPARE(h.alpaca.put(QStringLiteral("position"), "Position=2").error(), 0);
    QCOMPARE(h.position(), -1);
    QTRY_COMPARE(h.alpaca.get(QStringLiteral("position")).error(), 0x500);
    const QString why = h.alpaca.get(QStringLiteral("position")).message();
    QVERIFY2(why.startsWith(QStringLiteral("The wheel did not report the end of the move")),
             qPrintable(why));
    QTRY_COMPARE(c->states(mark, "setNumberVector", "FILTER_SLOT", "FILTER_SLOT_VALUE").last(),
                 QStringLiteral("Alert 1"));
    QCOMPARE(c->since(mark, "setNumberVector", "FILTER_SLOT").last()["message"], why);
    h.panel().wheel->setSilent(false);
    QCOMPARE(h.alpaca.put(QStringLiteral("position"), "Position=3").error(), 0);
    QTRY_COMPARE(h.position(), 3);
    QCOMPARE(h.alpaca.get(QStringLiteral("position")).error(), 0);
}

void TestManyHands::aMoveNeverSentDoesNotFlash_data() {
    everyHand();
}

// The device is gone: the move is refused with the device's error and the display stays as
// it is, without flashing or an hourglass.
void TestManyHands::aMoveNeverSentDoesNotFlash() {
    QFETCH(Hand, hand);
    Hands h;
    const auto c = h.b.listening();
    h.connectOverAlpaca();
    h.pullAdapter();
    const QString shown = h.panel().display();
    const qsizetype mark = c->mark();
    h.move(hand, *c, 2);
    if (hand == Hand::PanelKey) {
        QCOMPARE(h.panel().scripted.boxes().size(), 1);
        QCOMPARE(h.panel().scripted.boxes().first().kind, ScriptedToolkit::Kind::Error);
        QVERIFY(h.panel().scripted.boxes().first().prompt.startsWith(QStringLiteral("8018 ")));
    } else if (hand == Hand::Indi) {
        QTRY_VERIFY(!c->since(mark, "setNumberVector", "FILTER_SLOT").isEmpty());
        QVERIFY(c->since(mark, "setNumberVector", "FILTER_SLOT")
                    .last()["message"]
                    .startsWith(QStringLiteral("Error 8018: ")));
    }
    QVERIFY(!h.flashing());
    QVERIFY(!h.panel().busy());
    QCOMPARE(h.panel().display(), shown);
    QCOMPARE(h.alpaca.get(QStringLiteral("position")).error(), 0x500);
}

// Answering "O.K. to SEND?" after the adapter was pulled: the user is told that the names
// did not go, the display does not flash " H O M E", and a client's rename gets the error.
void TestManyHands::sendFilterDataSaysSoWhenTheLinkGoesDuringItsBox() {
    Hands h;
    const auto c = h.b.listening();
    h.connectOverAlpaca();
    h.panel().key(Qt::Key_S, Qt::ControlModifier);
    h.panel().scripted.whileNextBoxOpen([&] { h.pullAdapter(); });
    h.panel().scripted.answerYesNo(Toolkit::AnswerYes);
    h.panel().click("cmdDefineFilters");
    QVERIFY(h.panel().scripted.allAnswersUsed());
    QStringList errors;
    for (const ScriptedToolkit::Box& box : h.panel().scripted.boxes())
        if (box.kind == ScriptedToolkit::Kind::Error)
            errors.append(box.prompt);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(QStringLiteral("8018 ")), qPrintable(errors.first()));
    QVERIFY(!h.flashing());
    QVERIFY(!h.panel().busy());
    const qsizetype mark = c->mark();
    h.b.newVector(*c, "Text", "FILTER_NAME", {{"FILTER_SLOT_NAME_1", "LUM"}});
    QTRY_VERIFY(!c->since(mark, "setTextVector", "FILTER_NAME").isEmpty());
    const Got refused = c->since(mark, "setTextVector", "FILTER_NAME").last();
    QCOMPARE(refused["state"], QStringLiteral("Alert"));
    QVERIFY2(refused["message"].startsWith(QStringLiteral("Error 8018: ")),
             qPrintable(refused["message"]));
}

void TestManyHands::theHourglassShowsForEveryMove_data() {
    everyHand();
}

// The window's pointer is the hourglass while each move is under way, the first and every
// later one, and the normal pointer once the wheel has said where it is.
void TestManyHands::theHourglassShowsForEveryMove() {
    QFETCH(Hand, hand);
    Hands h;
    const auto c = h.b.listening();
    h.connectOverAlpaca();
    bool hourglass = false;
    connect(h.panel().controller, &Controller::panelChanged, this,
            [&] { hourglass |= h.panel().busy(); });
    for (const int slot : {3, 5, 2, 4}) {
        hourglass = false;
        h.move(hand, *c, slot);
        QTRY_VERIFY(settledAt(h.panel(), slot));
        QVERIFY2(hourglass, qPrintable(QStringLiteral("no hourglass on the way to %1").arg(slot)));
        QVERIFY(!h.panel().busy());
    }
    h.panel().key(Qt::Key_H, Qt::ControlModifier); // Home
    QVERIFY(h.panel().busy());
    QTRY_VERIFY(settledAt(h.panel(), 1));
}

// A move and a disconnect refused while the panel's box is open show Alert to their sender;
// once the box is answered, CONNECTION shows its true state again, and FILTER_SLOT stays
// Alert: the move was never made, and an Ok would say it had ended.
void TestManyHands::indiShowsTheTrueStateOnceTheBoxCloses() {
    Hands h;
    const auto c = h.b.listening();
    h.b.connectWheel(*c);
    QTRY_VERIFY(settledAt(h.panel(), 1));
    const qsizetype mark = c->mark();
    h.panel().scripted.whileNextBoxOpen([&] {
        h.b.move(*c, QStringLiteral("3"));
        h.b.switchConnection(*c, false);
        QTRY_VERIFY(!c->since(mark, "setSwitchVector", "CONNECTION").isEmpty() &&
                    !c->since(mark, "setNumberVector", "FILTER_SLOT").isEmpty());
    });
    h.panel().scripted.answerInput(QString()); // the port box, cancelled
    h.panel().key(Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(c->states(mark, "setNumberVector", "FILTER_SLOT", "FILTER_SLOT_VALUE").first(),
             QStringLiteral("Alert 1"));
    QCOMPARE(c->states(mark, "setSwitchVector", "CONNECTION", "CONNECT").first(),
             QStringLiteral("Alert On"));
    QTRY_COMPARE(c->states(mark, "setSwitchVector", "CONNECTION", "CONNECT").last(),
                 QStringLiteral("Ok On"));
    QCOMPARE(c->states(mark, "setNumberVector", "FILTER_SLOT", "FILTER_SLOT_VALUE"),
             QStringList{"Alert 1"});
    QVERIFY(!commandsOnly(h.panel().heardSoFar()).contains(QStringLiteral("WGOTO3")));
}

// Kept as it always was: a reply after a Disconnect sets Connected again while the window
// shows the disconnected state. The face stays truthful: disconnected, and moves refused.
void TestManyHands::aReplyAfterDisconnectLeavesTheFaceDisconnected() {
    Hands h;
    const auto c = h.b.listening();
    h.connectOverAlpaca();
    h.panel().click("cmdOnButton");
    QVERIFY(::write(h.panel().pty.masterFd(), "!", 1) == 1);
    QTRY_VERIFY(h.panel().controller->state().connected);
    QCOMPARE(h.panel().widget<QLabel>("lblConnect")->text(), QStringLiteral("CONNECT"));
    QCOMPARE(h.alpaca.get(QStringLiteral("connected")).value(), QJsonValue(false));
    QCOMPARE(h.alpaca.put(QStringLiteral("position"), "Position=2").error(), 0x407);
    const qsizetype mark = c->mark();
    h.b.move(*c, QStringLiteral("2"));
    QTRY_VERIFY(!c->messages(mark).isEmpty());
    QCOMPARE(c->messages(mark).last(),
             QStringLiteral("FILTER_SLOT is there only while the wheel is connected."));
    QVERIFY(!commandsOnly(h.panel().heardSoFar()).contains(QStringLiteral("WGOTO2")));
}

// Kept: the first "*" of two moves in flight ends the display's flashing, but the face says
// moving, and Alpaca's position -1, until the second has ended.
void TestManyHands::theFirstOfTwoMovesEndsTheFlashButNotTheMove() {
    Hands h;
    h.connectOverAlpaca();
    bool sampled = false;
    bool flashingAfterFirst = true;
    int positionAfterFirst = 0;
    connect(h.panel().controller, &Controller::replyTaken, this, [&](const Reply& reply) {
        if (reply.frame.kind != protocol::ReplyKind::MoveDone || sampled)
            return;
        sampled = true;
        QMetaObject::invokeMethod(
            this,
            [&] {
                flashingAfterFirst = h.flashing();
                positionAfterFirst = h.b.alpacaDevice.position();
            },
            Qt::QueuedConnection);
    });
    QCOMPARE(h.alpaca.put(QStringLiteral("position"), "Position=4").error(), 0);
    QCOMPARE(h.alpaca.put(QStringLiteral("position"), "Position=0").error(), 0);
    QTRY_VERIFY(sampled && positionAfterFirst != 0);
    QVERIFY(!flashingAfterFirst);
    QCOMPARE(positionAfterFirst, -1);
    QTRY_COMPARE(h.position(), 0);
    QCOMPARE(h.panel().wheel->position(), 1);
}

// Kept: a move asked through the face leaves the number NEXT counts from alone, so NEXT
// pressed before the wheel reports counts from the slot it last reported.
void TestManyHands::nextDuringAMoveAskedFromTheNetworkCountsFromTheLastReport() {
    Hands h;
    h.connectOverAlpaca();
    const qsizetype before = h.panel().heard().size();
    QCOMPARE(h.alpaca.put(QStringLiteral("position"), "Position=3").error(), 0);
    h.panel().click("cmdNext");
    QTRY_VERIFY(commandsOnly(h.panel().heard().mid(before)).size() >= 2);
    QCOMPARE(commandsOnly(h.panel().heard().mid(before)).mid(0, 2),
             (QStringList{"WGOTO4", "WGOTO2"}));
    QTRY_VERIFY(settledAt(h.panel(), 2));
    QCOMPARE(h.position(), 1);
}

void TestManyHands::aDisconnectElsewhereEndsEveryAlpacaHold_data() {
    panelOrIndi();
}

// The panel's Disconnect and INDI's keep their meaning: the wheel is disconnected for every
// client, whoever held it over Alpaca, and no hold outlives it: a client that connects
// afterwards and disconnects leaves the wheel disconnected.
void TestManyHands::aDisconnectElsewhereEndsEveryAlpacaHold() {
    QFETCH(Hand, hand);
    Hands h;
    const auto c = h.b.listening();
    AlpacaClient other(h.b.web.httpPort());
    QCOMPARE(h.alpaca.put(QStringLiteral("connected"), setConnected(true, 1)).error(), 0);
    QCOMPARE(other.put(QStringLiteral("connected"), setConnected(true, 2)).error(), 0);
    if (hand == Hand::PanelKey)
        h.panel().click("cmdOnButton");
    else
        h.b.switchConnection(*c, false);
    QTRY_VERIFY(!h.b.panel.wheel->serialMode());
    QCOMPARE(h.alpaca.get(QStringLiteral("connected")).value(), QJsonValue(false));
    QCOMPARE(other.put(QStringLiteral("position"), "Position=2").error(), 0x407);
    QCOMPARE(other.put(QStringLiteral("connected"), setConnected(true, 2)).error(), 0);
    QCOMPARE(other.put(QStringLiteral("connected"), setConnected(false, 2)).error(), 0);
    QCOMPARE(h.alpaca.get(QStringLiteral("connected")).value(), QJsonValue(false));
    QTRY_VERIFY(!h.b.panel.wheel->serialMode());
}

void TestManyHands::aConnectionMadeElsewhereOutlastsItsAlpacaClients_data() {
    panelOrIndi();
}

// A wheel connected at the panel or through INDI is theirs to disconnect: an Alpaca client
// joins the connection and leaves it as it was, and reads Connected as the wheel is.
void TestManyHands::aConnectionMadeElsewhereOutlastsItsAlpacaClients() {
    QFETCH(Hand, hand);
    Hands h;
    const auto c = h.b.listening();
    if (hand == Hand::PanelKey)
        h.panel().key(Qt::Key_C, Qt::ControlModifier);
    else
        h.b.connectWheel(*c);
    QTRY_VERIFY_WITH_TIMEOUT(h.alpaca.get(QStringLiteral("connected")).value() == QJsonValue(true),
                             10000);
    QCOMPARE(h.alpaca.put(QStringLiteral("connected"), setConnected(true, 1)).error(), 0);
    QCOMPARE(h.alpaca.put(QStringLiteral("connected"), setConnected(false, 1)).error(), 0);
    QCOMPARE(h.alpaca.put(QStringLiteral("disconnect"), "ClientID=2").error(), 0);
    QCOMPARE(h.alpaca.get(QStringLiteral("connected")).value(), QJsonValue(true));
    QCOMPARE(h.b.panel.heardSoFar().count(QStringLiteral("WEXITS")), 0);
    QVERIFY(h.b.panel.wheel->serialMode());
    h.move(Hand::Alpaca, *c, 3);
    QTRY_COMPARE(h.position(), 2);
}

// Points the link at the target in one step, as udev re-creates a by-id link.
static bool pointTo(const QString& link, const QString& target) {
    const QString fresh = link + QStringLiteral(".new");
    QFile::remove(fresh);
    return QFile::link(target, fresh) && std::rename(QFile::encodeName(fresh).constData(),
                                                     QFile::encodeName(link).constData()) == 0;
}

// The adapter is pulled at slot 3 and comes back on a wheel that was turned to 1 and given
// another filter set meanwhile. The wheel is asked again before anything of it is served: until
// then the position is an error that says why, and so are the names; then the slot, names and
// identity are the wheel's own.
void TestManyHands::theWheelIsAskedAgainWhenItsDeviceComesBack() {
    QVERIFY(m_dir.isValid());
    const QString link = m_dir.filePath(QStringLiteral("usb-wheel"));
    Hands h(wheelB(), [&](const QString& slave) {
        pointTo(link, slave);
        return link;
    });
    const auto c = h.b.listening();
    h.connectOverAlpaca();
    QCOMPARE(h.alpaca.put(QStringLiteral("position"), "Position=2").error(), 0);
    QTRY_COMPARE(h.position(), 2);
    h.pullAdapter();

    WheelOptions swapped;
    swapped.names = {"L       ", "R       ", "G       ", "B       ", "DARK    "};
    swapped.identity = u'C';
    swapped.motionTime = 20ms;
    swapped.answerDelay = {600ms, 600ms}; // time enough to see what is served meanwhile
    Pty second;
    WheelSimulator wheel(second.masterFd(), swapped);
    const qsizetype mark = c->mark();
    QVERIFY(pointTo(link, second.slavePath()));
    QTRY_VERIFY(wheel.received().contains(QStringLiteral("WREAD ")));
    const AlpacaClient::Reply asked = h.alpaca.get(QStringLiteral("position"));
    QCOMPARE(asked.error(), 0x500);
    QVERIFY2(asked.message().startsWith(QStringLiteral("The device came back")),
             qPrintable(asked.message()));
    QCOMPARE(h.alpaca.get(QStringLiteral("names")).error(), 0x500);
    QTRY_COMPARE(h.position(), 0);
    QCOMPARE(h.names(), QJsonValue(QJsonArray{"L", "R", "G", "B", "DARK"}));
    QCOMPARE(h.b.wheel.state().identity, QStringLiteral("C"));
    QCOMPARE(wheel.received().mid(0, 3), (QStringList{"WREAD ", "WFILTR", "WIDENT"}));
    QVERIFY(!c->states(mark, "setNumberVector", "FILTER_SLOT", "FILTER_SLOT_VALUE")
                 .contains(QStringLiteral("Ok 3")));
    QTRY_COMPARE(c->states(mark, "setNumberVector", "FILTER_SLOT", "FILTER_SLOT_VALUE").last(),
                 QStringLiteral("Ok 1"));
}

// A rename asked by a client is told what the wheel now holds where it differs from what was
// asked, and the wheel ends at the slot it was at; the home that storing names takes is the
// panel's own business.
void TestManyHands::aRenameSaysWhatTheWheelHoldsAndGoesBackToItsSlot() {
    Hands h;
    const auto c = h.b.listening();
    h.b.connectWheel(*c);
    h.b.move(*c, QStringLiteral("3"));
    QTRY_VERIFY(settledAt(h.panel(), 3));
    const qsizetype mark = c->mark();
    const qsizetype heard = h.panel().heard().size();
    h.b.newVector(*c, "Text", "FILTER_NAME",
                  {{"FILTER_SLOT_NAME_1", QStringLiteral("Luminance")},
                   {"FILTER_SLOT_NAME_2", QStringLiteral("RED")}});
    QTRY_VERIFY(!c->states(mark, "setTextVector", "FILTER_NAME", "FILTER_SLOT_NAME_1")
                     .filter(QStringLiteral("Ok"))
                     .isEmpty());
    const Got stored = c->since(mark, "setTextVector", "FILTER_NAME").last();
    QCOMPARE(stored["state"], QStringLiteral("Ok"));
    QCOMPARE(stored.value(QStringLiteral("FILTER_SLOT_NAME_1")), QStringLiteral("LUMINANC"));
    QCOMPARE(stored["message"],
             QStringLiteral("The wheel holds filter 1 as \"LUMINANC\" (asked \"Luminance\")."));
    QCOMPARE(h.panel().wheel->position(), 3);
    QCOMPARE(commandsOnly(h.panel().heard().mid(heard)).filter(QStringLiteral("WGOTO")),
             QStringList{"WGOTO3"});
    QTRY_COMPARE(c->states(mark, "setNumberVector", "FILTER_SLOT", "FILTER_SLOT_VALUE").last(),
                 QStringLiteral("Ok 3"));
    QTRY_VERIFY(settledAt(h.panel(), 3));
}

VEK_TEST(TestManyHands)
#include "tst_manyhands.moc"
