/*
 * Checks the panel's messages in both directions without a socket or a wheel. Incoming text goes
 * through parseIntent, which yields either an Intent or a Malformed with a reason; outgoing text
 * from stateMessage and refusalMessage is parsed back into JSON before it is compared, so key
 * order and spacing do not matter. The states in the second table are mostly copies of earlier
 * ones with a field or two changed, so an edit to idle, homing, gone or connectedAt reaches the
 * rows built on them.
 */
#include "TestMain.h"
#include "webpanel/PanelProtocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// The live panel's messages as pure functions: what a client may send, and what the page is
// sent of the wheel's state, as tables.
class TestPanelProtocol : public QObject {
    Q_OBJECT
private slots:
    void intents_data();
    void intents();
    void states_data();
    void states();
    void refusals();
};

using panelprotocol::Intent;
using panelprotocol::Key;
using panelprotocol::Malformed;

// Lets the type travel through the QVariant behind a data column. The macro specialises a Qt
// template, so it has to stand outside every namespace.
Q_DECLARE_METATYPE(Key)
Q_DECLARE_METATYPE(FilterWheel::State)

void TestPanelProtocol::intents_data() {
    // A row's values must follow the order and types of these columns. Rows that are taken leave
    // reason empty; rows that are refused give Key::Connect and 0 as fillers, which the test does
    // not compare.
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<Key>("key");
    QTest::addColumn<int>("slot");
    QTest::addColumn<QString>("reason"); // part of the refusal

    QTest::newRow("connect") << R"({"intent":"connect"})" << true << Key::Connect << 0 << "";
    QTest::newRow("disconnect") << R"({"intent":"disconnect"})" << true << Key::Disconnect << 0
                                << "";
    QTest::newRow("home") << R"({"intent":"home"})" << true << Key::Home << 0 << "";
    // Members that the protocol does not know are ignored, not refused.
    QTest::newRow("next, with more beside")
        << R"({"intent":"next","from":"a phone"})" << true << Key::Next << 0 << "";
    QTest::newRow("back") << R"( {"intent":"back"} )" << true << Key::Back << 0 << "";
    // Only goto carries a slot; the other keys are expected to leave it at 0.
    QTest::newRow("goto") << R"({"intent":"goto","slot":3})" << true << Key::GoTo << 3 << "";
    // The face says which slots there are.
    QTest::newRow("goto a slot the wheel lacks")
        << R"({"intent":"goto","slot":9})" << true << Key::GoTo << 9 << "";
    // JSON has a single number type, so 3.0 is the whole number 3 and is taken, while 2.5 further
    // down is refused and not rounded.
    QTest::newRow("goto 3.0") << R"({"intent":"goto","slot":3.0})" << true << Key::GoTo << 3 << "";

    QTest::newRow("not JSON") << "next" << false << Key::Connect << 0 << "JSON object";
    QTest::newRow("an array") << R"(["next"])" << false << Key::Connect << 0 << "JSON object";
    QTest::newRow("no intent") << R"({"key":"next"})" << false << Key::Connect << 0
                               << "names no \"intent\"";
    QTest::newRow("an intent that is no text")
        << R"({"intent":4})" << false << Key::Connect << 0 << "names no \"intent\"";
    // Keys are matched with their case, unlike the field names of an HTTP head.
    QTest::newRow("a key in capitals")
        << R"({"intent":"NEXT"})" << false << Key::Connect << 0 << "no key \"NEXT\"";
    QTest::newRow("a key the panel lacks, quoted printably")
        << "{\"intent\":\"rename\\u001b[2J\"}" << false << Key::Connect << 0
        << "no key \"rename\\x1b[2J\"";
    // A missing slot gets a reason of its own, distinct from a slot that is present but no whole
    // number.
    QTest::newRow("goto without a slot")
        << R"({"intent":"goto"})" << false << Key::Connect << 0 << "needs \"slot\"";
    QTest::newRow("a slot as text")
        << R"({"intent":"goto","slot":"3"})" << false << Key::Connect << 0 << "whole number";
    QTest::newRow("a slot with a fraction")
        << R"({"intent":"goto","slot":2.5})" << false << Key::Connect << 0 << "whole number";
    // Converting a double this large to int is undefined in C++, so the range has to be checked
    // before the conversion.
    QTest::newRow("a slot beyond any int")
        << R"({"intent":"goto","slot":1e300})" << false << Key::Connect << 0 << "whole number";
    QTest::newRow("nothing") << "" << false << Key::Connect << 0 << "JSON object";
}

void TestPanelProtocol::intents() {
    QFETCH(QString, message);
    QFETCH(bool, taken);
    QFETCH(Key, key);
    QFETCH(int, slot);
    QFETCH(QString, reason);
    const auto parsed = panelprotocol::parseIntent(message);
    // The alternative is checked before std::get, which would throw on the wrong one.
    if (taken) {
        QVERIFY(std::holds_alternative<Intent>(parsed));
        // The outer parentheses keep the comma in Intent{key, slot} from being read as a separator
        // of macro arguments.
        QCOMPARE(std::get<Intent>(parsed), (Intent{key, slot}));
    } else {
        QVERIFY(std::holds_alternative<Malformed>(parsed));
        QVERIFY2(std::get<Malformed>(parsed).reason.contains(reason),
                 qPrintable(std::get<Malformed>(parsed).reason));
    }
}

namespace {

// Slots count from 1, so slot 3 is names[2], "GREEN   ". The names are padded with blanks to eight
// characters, and the fifth holds markup and quotes to exercise the JSON escaping. The display
// text is the same whatever slot is passed: connectedAt(2) still shows GREEN although slot 2 is
// RED, so a row for another slot should not be read as a consistent picture of the display.
FilterWheel::State connectedAt(int slot) {
    FilterWheel::State s;
    s.connected = true;
    s.slot = slot;
    s.names = {"CLEAR   ", "RED     ", "GREEN   ", "BLUE    ", "<b>\"X\"  "};
    s.identity = "B";
    s.device = "/dev/ttyUSB0";
    s.port = 1;
    s.display = "G R E E N ";
    return s;
}

} // namespace

void TestPanelProtocol::states_data() {
    QTest::addColumn<FilterWheel::State>("state");
    QTest::addColumn<QJsonObject>("shown"); // the fields that this row is about

    // Apart from the display, these are the defaults of a fresh state: slot 0 has an empty name
    // and the identity is "?". The display keeps its leading blanks, whereas names lose their
    // padding.
    FilterWheel::State idle;
    idle.display = "  V E K";
    QTest::newRow("not connected")
        << idle << QJsonObject{{"type", "state"},     {"connected", false},
                               {"connecting", false}, {"step", "none"},
                               {"slot", 0},           {"slotName", ""},
                               {"identity", "?"},     {"display", "  V E K"},
                               {"linkWarning", ""},   {"summary", "not connected"}};

    // Both connected and connecting are true here, and the summary has to say "connecting": that
    // flag takes precedence while the steps run.
    FilterWheel::State homing = idle;
    homing.connected = homing.connecting = true;
    homing.step = FilterWheel::Step::Homing;
    QTest::newRow("connecting, homing")
        << homing
        << QJsonObject{{"connecting", true}, {"step", "homing"}, {"summary", "connecting"}};
    FilterWheel::State naming = homing;
    naming.step = FilterWheel::Step::ReadingNames;
    QTest::newRow("connecting, reading the names")
        << naming << QJsonObject{{"step", "reading names"}};
    FilterWheel::State identifying = homing;
    identifying.step = FilterWheel::Step::ReadingIdentity;
    QTest::newRow("connecting, reading the identity")
        << identifying << QJsonObject{{"step", "reading identity"}};

    // The failure belongs to the connect alone, so moveFailure must be present and empty. The two
    // outcomes are reported in separate fields.
    FilterWheel::State failed = idle;
    failed.connectOutcome =
        FilterWheel::Result::failure(FilterWheel::Status::Failed, "The wheel sent no names.");
    QTest::newRow("a connect that failed")
        << failed
        << QJsonObject{{"connectFailure", "The wheel sent no names."}, {"moveFailure", ""}};

    // Trimming applies to slotName and to the whole list. The markup in the fifth name is passed
    // on as it is, with no HTML escaping at this level.
    QTest::newRow("at a slot, names without their blanks")
        << connectedAt(3)
        << QJsonObject{{"slot", 3},
                       {"slotName", "GREEN"},
                       {"names", QJsonArray{"CLEAR", "RED", "GREEN", "BLUE", "<b>\"X\""}},
                       {"identity", "B"},
                       {"device", "/dev/ttyUSB0"},
                       {"port", 1},
                       {"summary", "connected, at slot 3 (GREEN)"}};

    // The slot is still 3 in this state, but the summary leaves it out for as long as the wheel
    // moves.
    FilterWheel::State moving = connectedAt(3);
    moving.moving = moving.flashing = true;
    QTest::newRow("moving: the display flashes its lit text")
        << moving
        << QJsonObject{{"moving", true},
                       {"flashing", true},
                       {"display", "G R E E N "},
                       {"summary", "connected, moving"}};

    FilterWheel::State stopped = connectedAt(2);
    stopped.moveOutcome =
        FilterWheel::Result::failure(FilterWheel::Status::Failed, "The wheel stopped at slot 2.");
    QTest::newRow("a move that failed")
        << stopped << QJsonObject{{"moveFailure", "The wheel stopped at slot 2."}};

    // The expected warning is taken from the state itself, so this row proves that the message
    // passes it on, not how it is worded.
    FilterWheel::State silent = connectedAt(3);
    silent.linkAnswers = false;
    QTest::newRow("the wheel does not answer")
        << silent
        << QJsonObject{{"linkWarning", silent.linkWarning()},
                       {"summary", "connected, the wheel does not answer"}};

    // The state is still marked as connected, yet the device's problem decides both fields: its
    // message becomes the link warning, and the summary speaks of waiting.
    FilterWheel::State gone = connectedAt(3);
    gone.deviceProblem = FilterWheel::Result::failure(FilterWheel::Status::Failed,
                                                      "Error 8018: /dev/ttyUSB0 went away.", 8018);
    QTest::newRow("the device went away")
        << gone
        << QJsonObject{{"linkWarning", "Error 8018: /dev/ttyUSB0 went away."},
                       {"summary", "waiting for the device"}};

    // Only the flag differs from the row above, and it alone changes the summary from waiting to
    // "the device went away".
    FilterWheel::State chooseAgain = gone;
    chooseAgain.deviceNeedsChoice = true;
    QTest::newRow("the device went away, not to be opened again by itself")
        << chooseAgain << QJsonObject{{"summary", "the device went away"}};

    FilterWheel::State busy = connectedAt(3);
    busy.panelBusy = true;
    QTest::newRow("a box on the panel waits") << busy << QJsonObject{{"panelBusy", true}};
}

// The fields the row names are as it says; the message is one JSON object, as sent.
void TestPanelProtocol::states() {
    QFETCH(FilterWheel::State, state);
    QFETCH(QJsonObject, shown);
    QJsonParseError error;
    const QJsonDocument sent =
        QJsonDocument::fromJson(panelprotocol::stateMessage(state).toUtf8(), &error);
    // A failed parse gives an empty document, so the error is checked first; otherwise the fields
    // would be reported as wrong instead of the syntax.
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonObject message = sent.object();
    // A field missing from the message reads as undefined, which differs from an empty string, so
    // a row that expects "" still requires the field to be there. Fields that the row does not
    // name pass unchecked.
    for (auto field = shown.begin(); field != shown.end(); ++field)
        QVERIFY2(message.value(field.key()) == field.value(),
                 qPrintable(field.key() + QStringLiteral(": ") +
                            QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void TestPanelProtocol::refusals() {
    const auto parse = [](const QString& message) {
        return QJsonDocument::fromJson(message.toUtf8()).object();
    };
    // Whole objects are compared here, unlike in states, so an additional member would fail the
    // test.
    QCOMPARE(parse(panelprotocol::refusalMessage("next", "The wheel is not connected.")),
             (QJsonObject{{"type", "refused"},
                          {"intent", "next"},
                          {"reason", "The wheel is not connected."}}));
    // With no key to name, the intent member is left out altogether. Sending it as an empty string
    // would make the objects unequal.
    QCOMPARE(
        parse(panelprotocol::refusalMessage({}, "A message to the panel is a JSON object.")),
        (QJsonObject{{"type", "refused"}, {"reason", "A message to the panel is a JSON object."}}));
}

VEK_TEST(TestPanelProtocol)
#include "tst_panelprotocol.moc"
