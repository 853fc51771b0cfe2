#include "HeardSoFar.h"
#include "IndiBench.h"
#include "TestMain.h"

// INDI clients drive the wheel through the running panel, over TCP on the loopback address,
// while the panel shows every move as if its own keys had been pressed; every client hears
// every change, whoever made it.
class TestIndiEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void connectIsBusyThenOkAndDefinesTheWheel();
    void movesToEverySlotUpAndDown();
    void moveAlerts_data();
    void moveAlerts();
    void refusedMoveStaysAlertUntilTheNextMove();
    void renameThroughFilterName_data();
    void renameThroughFilterName();
    void everyClientSeesEveryMove_data();
    void everyClientSeesEveryMove();
    void disconnectDeletesTheWheelsVectors_data();
    void disconnectDeletesTheWheelsVectors();
    void nameTheWheelCannotHoldSendsNothing_data();
    void nameTheWheelCannotHoldSendsNothing();
    void textInEitherEncodingKeepsTheSession_data();
    void textInEitherEncodingKeepsTheSession();
    void connectThatFailsIsAlert_data();
    void connectThatFailsIsAlert();
    void logLinesAndPanelErrorsAreMessages();
};

namespace {

using Got = IndiClient::Got;
using Members = QList<QPair<QString, QString>>;

enum class Source { IndiClient, PanelKey, Alpaca };
enum class Failure { NotInTime, DeviceGone, PanelBoxOpen };

} // namespace

// Busy while the wheel homes and its names are read; Ok with the names in; then the wheel's
// vectors are defined with what the wheel holds. A second client hears it all.
void TestIndiEndToEnd::connectIsBusyThenOkAndDefinesTheWheel() {
    IndiBench b(namedWheel());
    const auto c = b.listening();
    const auto watcher = b.listening();
    QTRY_VERIFY(c->mark() == 9 && watcher->mark() == 9);
    const qsizetype mark = watcher->mark();
    b.switchConnection(*c, true);
    QTRY_VERIFY_WITH_TIMEOUT(watcher->since(mark, "defTextVector", "FILTER_NAME").size() == 1,
                             10000);
    QCOMPARE(heardVectors(*watcher, mark),
             (QStringList{"setSwitchVector CONNECTION", "setSwitchVector CONNECTION",
                          "defNumberVector FILTER_SLOT", "defTextVector FILTER_NAME"}));
    QCOMPARE(watcher->states(mark, "setSwitchVector", "CONNECTION", "CONNECT"),
             (QStringList{"Busy On", "Ok On"}));
    const Got slot = watcher->since(mark, "defNumberVector", "FILTER_SLOT").value(0);
    QCOMPARE(slot["perm"], QStringLiteral("rw"));
    QCOMPARE(slot["state"], QStringLiteral("Ok"));
    QCOMPARE(slot.value("FILTER_SLOT_VALUE"), QStringLiteral("1"));
    const Got* value = slot.child("FILTER_SLOT_VALUE");
    QVERIFY(value);
    QCOMPARE((QStringList{(*value)["min"], (*value)["max"], (*value)["step"]}),
             (QStringList{"1", "5", "1"}));
    const Got names = watcher->since(mark, "defTextVector", "FILTER_NAME").value(0);
    QCOMPARE(names["perm"], QStringLiteral("rw"));
    QCOMPARE(memberValues(names), (QStringList{"CLEAR", "RED", "GREEN", "", "H-ALPHA"}));
    QCOMPARE(b.panel.heard().mid(0, 2), (QStringList{"WSMODE", "WHOME "}));
    QVERIFY(b.panel.heard().contains(QStringLiteral("WREAD ")));
    QVERIFY(lampLit(b.panel));
    QCOMPARE(heardVectors(*c, mark), heardVectors(*watcher, mark));
    QVERIFY(b.panel.scripted.boxes().isEmpty());
}

void TestIndiEndToEnd::movesToEverySlotUpAndDown() {
    IndiBench b(namedWheel());
    const auto c = b.listening();
    b.connectWheel(*c);
    int from = 1;
    for (int slot : {1, 2, 3, 4, 5, 4, 3, 2, 1}) {
        const qsizetype mark = c->mark();
        b.move(*c, QString::number(slot));
        QTRY_VERIFY(c->states(mark, "setNumberVector", "FILTER_SLOT", "FILTER_SLOT_VALUE")
                        .contains(QStringLiteral("Ok %1").arg(slot)));
        QCOMPARE(
            c->states(mark, "setNumberVector", "FILTER_SLOT", "FILTER_SLOT_VALUE"),
            (QStringList{QStringLiteral("Busy %1").arg(from), QStringLiteral("Ok %1").arg(slot)}));
        QCOMPARE(b.panel.wheel->position(), slot);
        QVERIFY(settledAt(b.panel, slot));
        from = slot;
    }
    QCOMPARE(b.panel.heard().filter(QStringLiteral("WGOTO")),
             (QStringList{"WGOTO1", "WGOTO2", "WGOTO3", "WGOTO4", "WGOTO5", "WGOTO4", "WGOTO3",
                          "WGOTO2", "WGOTO1"}));
    QVERIFY(b.panel.scripted.boxes().isEmpty());
}

void TestIndiEndToEnd::moveAlerts_data() {
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("said");
    QTest::newRow("the move does not end in time")
        << Failure::NotInTime << "The wheel did not report the end of the move";
    QTest::newRow("the device is gone") << Failure::DeviceGone << "Error 8018: ";
    QTest::newRow("a panel box waits for its user")
        << Failure::PanelBoxOpen << "The panel is waiting for its user";
}

// The requester's last word on the slot is Alert, with why.
void TestIndiEndToEnd::moveAlerts() {
    QFETCH(Failure, failure);
    QFETCH(QString, said);
    // A move not ended in time is one the wheel is still making when its position is asked.
    WheelOptions options;
    if (failure == Failure::NotInTime)
        options.motionTime = 2s;
    IndiBench b(options);
    const auto c = b.listening();
    b.connectWheel(*c);
    if (failure == Failure::NotInTime) {
        const qsizetype limited = c->mark();
        b.panel.controller->sequencer().setMoveLimit(
            300ms); // the vector's timeout changes with it, before the move
        QTRY_VERIFY(!c->since(limited, "setNumberVector", "FILTER_SLOT").isEmpty());
    }
    const qsizetype mark = c->mark();
    const auto alerted = [&] {
        const QList<Got> sets = c->since(mark, "setNumberVector", "FILTER_SLOT");
        return !sets.isEmpty() && sets.last()["state"] == u"Alert" &&
               sets.last()["message"].startsWith(said);
    };
    if (failure == Failure::NotInTime) {
        b.move(*c, QStringLiteral("3"));
        QTRY_VERIFY(alerted());
        QCOMPARE(c->states(mark, "setNumberVector", "FILTER_SLOT", "FILTER_SLOT_VALUE").first(),
                 QStringLiteral("Busy 1"));
        return;
    }
    if (failure == Failure::DeviceGone) {
        b.panel.wheel.reset();
        b.panel.pty.closeMaster();
        QTRY_VERIFY(!b.wheel.state().linkAnswers);
        b.move(*c, QStringLiteral("3"));
        QTRY_VERIFY(alerted());
        return;
    }
    b.panel.scripted.whileNextBoxOpen([&] {
        b.move(*c, QStringLiteral("3"));
        QVERIFY(QTest::qWaitFor(alerted, vektest::limit(5000)));
    });
    b.panel.scripted.answerInput(QString()); // the port box, cancelled
    b.panel.key(Qt::Key_P, Qt::ControlModifier);
    QVERIFY(alerted());
    QVERIFY(!b.panel.heard().contains(QStringLiteral("WGOTO3")));
}

// The box closing changes the face but not the slot: nobody is told the slot again, and
// least of all the requester, which would take an Ok for the end of its move. The next move
// is the next word on the slot, for every client.
void TestIndiEndToEnd::refusedMoveStaysAlertUntilTheNextMove() {
    IndiBench b;
    const auto c = b.listening();
    const auto other = b.listening();
    b.connectWheel(*c);
    const qsizetype mark = c->mark();
    const qsizetype otherMark = other->mark();
    b.panel.scripted.whileNextBoxOpen([&] {
        b.move(*c, QStringLiteral("3"));
        QVERIFY(QTest::qWaitFor([&] { return !c->since(mark, "setNumberVector").isEmpty(); },
                                vektest::limit(5000)));
    });
    b.panel.scripted.answerInput(QString()); // the port box, cancelled
    b.panel.key(Qt::Key_P, Qt::ControlModifier);
    b.move(*other, QStringLiteral("2"));
    QTRY_VERIFY(other->states(otherMark, "setNumberVector", "FILTER_SLOT", "FILTER_SLOT_VALUE")
                    .contains(QStringLiteral("Ok 2")));
    QCOMPARE(other->states(otherMark, "setNumberVector", "FILTER_SLOT", "FILTER_SLOT_VALUE"),
             (QStringList{"Busy 1", "Ok 2"}));
    QTRY_COMPARE(c->states(mark, "setNumberVector", "FILTER_SLOT", "FILTER_SLOT_VALUE"),
                 (QStringList{"Alert 1", "Busy 1", "Ok 2"}));
    QVERIFY(!b.panel.heard().contains(QStringLiteral("WGOTO3")));
}

void TestIndiEndToEnd::renameThroughFilterName_data() {
    QTest::addColumn<Members>("sent");
    QTest::addColumn<QStringList>("held"); // by the wheel afterwards
    QTest::newRow("all five") << Members{{"FILTER_SLOT_NAME_1", "clear"},
                                         {"FILTER_SLOT_NAME_2", "Red"},
                                         {"FILTER_SLOT_NAME_3", ""},
                                         {"FILTER_SLOT_NAME_4", "oiii wide"},
                                         {"FILTER_SLOT_NAME_5", "H-alpha"}}
                              << QStringList{"CLEAR   ", "RED     ", "        ", "OIII WID",
                                             "H-ALPHA "};
    QTest::newRow("one of them") << Members{{"FILTER_SLOT_NAME_2", "ha"}}
                                 << QStringList{"FILTER 1", "HA      ", "FILTER 3", "FILTER 4",
                                                "FILTER 5"};
}

// Stored as Send Filter Data stores them, then the wheel homes: the names are Busy until it
// has, then Ok with what the wheel holds; every client hears it.
void TestIndiEndToEnd::renameThroughFilterName() {
    QFETCH(Members, sent);
    QFETCH(QStringList, held);
    IndiBench b;
    const auto c = b.listening();
    const auto other = b.listening();
    b.connectWheel(*c);
    const qsizetype mark = other->mark();
    b.newVector(*c, "Text", "FILTER_NAME", sent);
    const auto wheelHolds = [&] {
        const protocol::FilterNames names = b.panel.wheel->names();
        return QStringList(names.begin(), names.end());
    };
    QTRY_COMPARE(wheelHolds(), held);
    QTRY_VERIFY(other->states(mark, "setTextVector", "FILTER_NAME", "FILTER_SLOT_NAME_1")
                    .filter(QStringLiteral("Ok"))
                    .size() == 1);
    const QList<Got> updates = other->since(mark, "setTextVector", "FILTER_NAME");
    QCOMPARE(updates.first()["state"], QStringLiteral("Busy"));
    QCOMPARE(updates.last()["state"], QStringLiteral("Ok"));
    QStringList shown = held;
    for (QString& name : shown)
        name = name.trimmed();
    QCOMPARE(memberValues(updates.last()), shown);
    QCOMPARE(other->states(mark, "setNumberVector", "FILTER_SLOT", "FILTER_SLOT_VALUE").last(),
             QStringLiteral("Ok 1"));                                 // homed
    QTRY_COMPARE(b.panel.heard().count(QStringLiteral("WREAD ")), 2); // read back
    QVERIFY(b.panel.scripted.boxes().isEmpty());
}

void TestIndiEndToEnd::everyClientSeesEveryMove_data() {
    QTest::addColumn<Source>("source");
    QTest::addColumn<int>("slot");
    QTest::newRow("another INDI client") << Source::IndiClient << 3;
    QTest::newRow("the panel's NEXT") << Source::PanelKey << 2;
    QTest::newRow("an Alpaca client") << Source::Alpaca << 4;
}

void TestIndiEndToEnd::everyClientSeesEveryMove() {
    QFETCH(Source, source);
    QFETCH(int, slot);
    IndiBench b;
    const auto mover = b.listening();
    const auto watcher = b.listening();
    b.connectWheel(*mover);
    const qsizetype mark = watcher->mark();
    const qsizetype moverMark = mover->mark();
    if (source == Source::IndiClient)
        b.move(*mover, QString::number(slot));
    else if (source == Source::PanelKey)
        b.panel.click("cmdNext");
    else
        QCOMPARE(AlpacaClient(b.web.httpPort())
                     .put(QStringLiteral("position"), "Position=" + QByteArray::number(slot - 1))
                     .error(),
                 0);
    const QStringList expected{"Busy 1", QStringLiteral("Ok %1").arg(slot)};
    QTRY_COMPARE(watcher->states(mark, "setNumberVector", "FILTER_SLOT", "FILTER_SLOT_VALUE"),
                 expected);
    QTRY_COMPARE(mover->states(moverMark, "setNumberVector", "FILTER_SLOT", "FILTER_SLOT_VALUE"),
                 expected);
    QCOMPARE(b.panel.wheel->position(), slot);
}

void TestIndiEndToEnd::disconnectDeletesTheWheelsVectors_data() {
    QTest::addColumn<bool>("atThePanel");
    QTest::newRow("an INDI client") << false;
    QTest::newRow("the panel's ON/OFF") << true;
}

// CONNECTION says Idle, then the wheel's vectors go; asked for after that, the slot is not
// there.
void TestIndiEndToEnd::disconnectDeletesTheWheelsVectors() {
    QFETCH(bool, atThePanel);
    IndiBench b;
    const auto c = b.listening();
    b.connectWheel(*c);
    const qsizetype mark = c->mark();
    if (atThePanel)
        b.panel.click("cmdOnButton");
    else
        b.switchConnection(*c, false);
    QTRY_COMPARE(heardVectors(*c, mark),
                 (QStringList{"setSwitchVector CONNECTION", "delProperty FILTER_SLOT",
                              "delProperty FILTER_NAME"}));
    QCOMPARE(c->states(mark, "setSwitchVector", "CONNECTION", "DISCONNECT"),
             QStringList{"Idle On"});
    QCOMPARE(c->since(mark, "delProperty").first()["device"], QStringLiteral("VEK Solvane"));
    QTRY_COMPARE(b.panel.heard().last(), QStringLiteral("WEXITS"));
    QVERIFY(!lampLit(b.panel));
    const qsizetype after = c->mark();
    b.move(*c, QStringLiteral("2"));
    QTRY_COMPARE(c->messages(after),
                 QStringList{"FILTER_SLOT is there only while the wheel is connected."});
    QCOMPARE(b.panel.heard().last(), QStringLiteral("WEXITS"));
}

void TestIndiEndToEnd::nameTheWheelCannotHoldSendsNothing_data() {
    QTest::addColumn<QByteArray>("members"); // as the client writes them
    QTest::addColumn<QString>("said");
    QTest::newRow("commands hidden behind line ends")
        << QByteArray("<oneText name=\"FILTER_SLOT_NAME_1\">X&#13;&#10;WGOTO</oneText>"
                      "<oneText name=\"FILTER_SLOT_NAME_2\">4XXXXXXX</oneText>"
                      "<oneText name=\"FILTER_SLOT_NAME_3\">Y&#13;&#10;WEXIT</oneText>"
                      "<oneText name=\"FILTER_SLOT_NAME_4\">S</oneText>")
        << "The name of filter 1 cannot be stored: 'X\\r\\nWGOTO' holds a control character "
           "(\\r)";
    QTest::newRow("a letter beyond the wheel's characters")
        << QByteArray("<oneText name=\"FILTER_SLOT_NAME_5\">O\xce\x99\xce\x99</oneText>")
        << "The name of filter 5 cannot be stored: 'O\u0399\u0399' holds '\u0399'";
}

// The name is refused with the reason, to the client that sent it alone, and not one byte
// goes to the wheel: no load command, no data message, no move.
void TestIndiEndToEnd::nameTheWheelCannotHoldSendsNothing() {
    QFETCH(QByteArray, members);
    QFETCH(QString, said);
    IndiBench b(namedWheel());
    const auto c = b.listening();
    const auto other = b.listening();
    b.connectWheel(*c);
    QTRY_VERIFY(settledAt(b.panel, 1));
    const qsizetype before = b.panel.heard().size();
    const qsizetype mark = c->mark();
    const qsizetype otherMark = other->mark();
    c->send("<newTextVector device=\"VEK Solvane\" name=\"FILTER_NAME\">" + members +
            "</newTextVector>");
    QTRY_COMPARE(c->since(mark, "setTextVector", "FILTER_NAME").size(), 1);
    const Got alert = c->since(mark, "setTextVector", "FILTER_NAME").first();
    QCOMPARE(alert["state"], QStringLiteral("Alert"));
    QVERIFY2(alert["message"].startsWith(said), qPrintable(alert["message"]));
    QCOMPARE(alert.value("FILTER_SLOT_NAME_1"), QStringLiteral("CLEAR"));
    QStringList heard = heardSoFar(b.panel.pty, *b.panel.wheel).mid(before);
    heard.removeAll(QStringLiteral("WFILTR"));
    QCOMPARE(heard, QStringList());
    QCOMPARE(b.panel.wheel->names()[0], QStringLiteral("CLEAR   "));
    QVERIFY(b.panel.wheel->serialMode());
    QCOMPARE(other->since(otherMark, [](const Got&) { return true; }).size(), 0);
}

void TestIndiEndToEnd::textInEitherEncodingKeepsTheSession_data() {
    QTest::addColumn<QByteArray>("name"); // the bytes the client sends
    QTest::addColumn<QString>("held");    // by the wheel afterwards, as slot 2's name
    QTest::addColumn<QString>("state");
    QTest::newRow("Latin-1, as KStars sends an edited name")
        << QByteArray("vert\xc9") << QStringLiteral("VERT\u00c9   ") << "Ok";
    QTest::newRow("UTF-8") << QByteArray("vert\xc3\xa9") << QStringLiteral("VERT\u00c9   ") << "Ok";
    QTest::newRow("a control byte")
        << QByteArray("ver\x01t") << QStringLiteral("RED     ") << "Alert";
}

// The name is stored as the wheel holds it, or refused for what it holds; either way the
// session goes on, and the client's next request is answered.
void TestIndiEndToEnd::textInEitherEncodingKeepsTheSession() {
    QFETCH(QByteArray, name);
    QFETCH(QString, held);
    QFETCH(QString, state);
    IndiBench b(namedWheel());
    const auto c = b.listening();
    b.connectWheel(*c);
    const qsizetype mark = c->mark();
    c->send("<newTextVector device=\"VEK Solvane\" name=\"FILTER_NAME\">"
            "<oneText name=\"FILTER_SLOT_NAME_2\">" +
            name + "</oneText></newTextVector>");
    const auto ended = [&] {
        const QList<Got> sets = c->since(mark, "setTextVector", "FILTER_NAME");
        return !sets.isEmpty() && sets.last()["state"] != u"Busy";
    };
    QTRY_VERIFY_WITH_TIMEOUT(ended(), 10000);
    const Got last = c->since(mark, "setTextVector", "FILTER_NAME").last();
    QCOMPARE(last["state"], state);
    QCOMPARE(last.value("FILTER_SLOT_NAME_2"), held.trimmed());
    QCOMPARE(b.panel.wheel->names()[1], held);
    const qsizetype after = c->mark();
    b.move(*c, QStringLiteral("3"));
    QTRY_VERIFY(c->states(after, "setNumberVector", "FILTER_SLOT", "FILTER_SLOT_VALUE")
                    .contains(QStringLiteral("Ok 3")));
    QVERIFY(!c->closed());
    QCOMPARE(c->messages(mark).filter(QStringLiteral("Closed")), QStringList());
}

void TestIndiEndToEnd::connectThatFailsIsAlert_data() {
    QTest::addColumn<bool>("silentWheel"); // else the port is closed
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<QString>("said");
    QTest::newRow("the wheel never answers")
        << true << QStringList{"Busy On", "Alert Off"}
        << "The wheel did not answer the connect's home move: it reported neither the end of "
           "the move within 0.3 s nor where it is.";
    QTest::newRow("the port is closed and its device missing")
        << false << QStringList{"Alert Off"}
        << "Port 1 is /nonexistent/vek-adapter, which does not exist.";
}

// The wheel is left disconnected, and its vectors never come.
void TestIndiEndToEnd::connectThatFailsIsAlert() {
    QFETCH(bool, silentWheel);
    QFETCH(QStringList, states);
    QFETCH(QString, said);
    WheelOptions options;
    options.silent = silentWheel;
    IndiBench b(options);
    b.panel.controller->sequencer().setMoveLimit(300ms);
    if (!silentWheel) {
        b.panel.comm().setPortOpen(false);
        qputenv("VEK_COM1", "/nonexistent/vek-adapter");
    }
    const auto c = b.listening();
    const qsizetype mark = c->mark();
    b.switchConnection(*c, true);
    QTRY_COMPARE(c->states(mark, "setSwitchVector", "CONNECTION", "CONNECT"), states);
    const Got alert = c->since(mark, "setSwitchVector", "CONNECTION").last();
    QVERIFY2(alert["message"].startsWith(said), qPrintable(alert["message"]));
    // Told once, as the connect's failure, and not again as its home move's.
    QVERIFY2(c->messages(mark).filter(said).size() <= 1, qPrintable(c->messages(mark).join(u'\n')));
    QCOMPARE(c->messages(mark).filter(QStringLiteral("did not report the end")), QStringList());
    QCOMPARE(heardVectors(*c, mark).filter(QStringLiteral("FILTER")), QStringList());
    QVERIFY(!lampLit(b.panel));
    QVERIFY(b.panel.scripted.boxes().isEmpty());
    QVERIFY(!c->messages(mark).join(u'\n').contains(QStringLiteral("Connected on")));
}

// The face's log lines and what the panel's user was told in a box reach every client that
// asked for anything of the device, and only those.
// The slot is told with the name the wheel holds, and the connect once it has come through.
void TestIndiEndToEnd::logLinesAndPanelErrorsAreMessages() {
    IndiBench b(namedWheel());
    const auto c = b.listening();
    const auto one = b.client();
    one->getProperties(QString::fromLatin1(IndiBench::Device), QStringLiteral("DRIVER_INFO"));
    const auto silent = b.client();
    QTRY_COMPARE(one->received().size(), 1);
    b.connectWheel(*c);
    QTRY_VERIFY(c->messages().contains(QStringLiteral("[INFO] At slot 1 (CLEAR).")));
    b.switchConnection(*c, false);
    QTRY_COMPARE(c->since(0, "delProperty").size(), 2);
    b.panel.click("cmdNext"); // the panel says that it is not connected
    const QStringList said{"[INFO] At slot 1 (CLEAR).",
                           "[INFO] Connected on " + b.panel.pty.slavePath() + '.',
                           "[INFO] Disconnected.", "[WARNING] You must CONNECT first."};
    QTRY_COMPARE(c->messages(), said);
    QTRY_COMPARE(one->messages(), said);
    QCOMPARE(c->since(0, "message").first()["device"], QStringLiteral("VEK Solvane"));
    QVERIFY(silent->received().isEmpty());
    QVERIFY(!silent->closed());
}

VEK_TEST(TestIndiEndToEnd)
#include "tst_indiendtoend.moc"
