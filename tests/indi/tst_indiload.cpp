/*
 * Sends the server broken, oversized, unfinished and excessive input over real sockets and checks
 * how each client fares. Most tests start from Connected, which brings the wheel to rest at slot 1
 * and notes what it was asked and its state. The test then misbehaves through further clients, and
 * at the end asks whether a well-behaved one is still served and whether the wheel is as it was
 * noted. Closing is seen at the client or in the server's count of clients, which has to return to
 * 1 once only the first client is left.
 */
#include "Addresses.h"
#include "HeapInUse.h"
#include "IndiBench.h"
#include "TestMain.h"
#include "face/RefusalLog.h"
#include "indi/ElementReader.h"

#include <QTimer>

// Bad input and load on the loopback address: every client gets a defined outcome (an Alert,
// a message, or its connection closed with a message that says why), nothing more is asked of
// the wheel, other clients keep their service, and memory stays flat.
class TestIndiLoad : public QObject {
    Q_OBJECT
private slots:
    void badInputGetsADefinedOutcome_data();
    void badInputGetsADefinedOutcome();
    void elementsAroundTheSizeLimit_data();
    void elementsAroundTheSizeLimit();
    void elementNotWholeInTimeIsClosed_data();
    void elementNotWholeInTimeIsClosed();
    void clientGoneHalfwayLeavesNothingBehind();
    void newcomerWhenEveryPlaceIsHeld_data();
    void newcomerWhenEveryPlaceIsHeld();
    void manyClientsAtOnce();
    void clientThatDoesNotReadIsClosed();
    void memoryStaysFlat();
    void floodOfRefusalsIsTheSendersAlone();
};

namespace {

using Got = IndiClient::Got;
using Clients = std::vector<std::unique_ptr<IndiClient>>;

// Alert is a set vector in that state with the reason as its message; Message is a message alone,
// with the connection kept; Closed is a last message and then the end of the connection; Nothing
// is silence up to the marker.
enum class Outcome { Alert, Message, Closed, Nothing };

using vektest::loopback;

// One whole element with a single member. The parts go in unescaped, so they must not hold
// characters that XML reserves.
QByteArray slotRequest(const QByteArray& device, const QByteArray& vector, const QByteArray& member,
                       const QByteArray& value) {
    return "<newNumberVector device=\"" + device + "\" name=\"" + vector + "\"><oneNumber name=\"" +
           member + "\">" + value + "</oneNumber></newNumberVector>";
}

// Looks at all the client ever heard, so it remains true after the client has been closed.
bool hasDefinitions(const IndiClient& c) {
    return !c.since(0, "defSwitchVector", "CONNECTION").isEmpty();
}

// With no message at all the index is -1, for which value() returns an empty string, so a
// comparison fails instead of the access.
QString lastMessage(const IndiClient& c) {
    return c.messages().value(c.messages().size() - 1);
}

// A marker asked after the input: once its answer is in, so is whatever the input got.
void awaitMarker(IndiClient& c, qsizetype mark) {
    c.getProperties(QStringLiteral("VEK Solvane"), QStringLiteral("DRIVER_INFO"));
    // The mark keeps out a DRIVER_INFO defined earlier, which would end the wait at once. On a
    // timeout the macro records the failure and returns from this helper only; the caller runs on.
    QTRY_VERIFY(!c.since(mark, "defTextVector", "DRIVER_INFO").isEmpty());
}

// A bench whose wheel is connected through INDI and at slot 1, with what the wheel was asked
// and what it was then, to see that nothing afterwards disturbed it.
struct Connected {
    // The bench has to be declared before the client: the client is made from it, and members are
    // destroyed in reverse order, so the client goes while its server still exists.
    IndiBench b;
    std::unique_ptr<IndiClient> first = b.listening();
    QStringList heard;
    FilterWheel::State settled;

    Connected() {
        b.connectWheel(*first);
        // The notes below are only good once the wheel rests. A state taken on the way would
        // differ from the later one, and undisturbed() would fail without cause.
        QTRY_VERIFY(b.wheel.state().ready() && b.wheel.state().slot == 1);
        heard = b.wheel.intents();
        settled = b.wheel.state();
    }
    // Compares the whole list and the whole state, so it suits only tests that order no move.
    // Those that do look at the intents added since.
    bool undisturbed() { return b.wheel.intents() == heard && b.wheel.state() == settled; }
    // Still served: asked again, it gets the definitions, the wheel's included.
    bool served(IndiClient& c) {
        // Without the mark, the definitions from an earlier request would count as the answer.
        // FILTER_SLOT is defined only while the wheel is connected, so a true result also says
        // that it still is.
        const qsizetype mark = c.mark();
        c.getProperties();
        return QTest::qWaitFor(
            [&] { return !c.since(mark, "defNumberVector", "FILTER_SLOT").isEmpty(); }, 5000);
    }
};

} // namespace

void TestIndiLoad::badInputGetsADefinedOutcome_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<Outcome>("outcome");
    // The full text, compared for equality; the row that expects Nothing leaves it unused.
    QTest::addColumn<QString>("said");
    const QByteArray d = "VEK Solvane";
    QTest::newRow("malformed XML")
        << QByteArray("<getProperties version='1.7'></newTextVector>") << Outcome::Closed
        << "Closed: malformed XML: Opening and ending tag mismatch.";
    QTest::newRow("not XML at all") << QByteArray("GET / HTTP/1.1\r\n\r\n") << Outcome::Closed
                                    << "Closed: malformed XML: text outside an element.";
    // Closed for the declaration itself, although the element after it is well formed.
    QTest::newRow("a declaration that defines entities")
        << QByteArray("<!DOCTYPE x [<!ENTITY big \"wheel\">]><getProperties/>") << Outcome::Closed
        << "Closed: malformed XML: a declaration where an element was due.";
    QTest::newRow("an undeclared entity")
        << QByteArray("<getProperties device=\"&wheel;\"/>") << Outcome::Closed
        << "Closed: malformed XML: Entity 'wheel' not declared.";
    // With a wrong device or an unknown vector there is no vector that could be set to Alert, so
    // the refusal is a plain message.
    QTest::newRow("another device")
        << slotRequest("Filter Simulator", "FILTER_SLOT", "FILTER_SLOT_VALUE", "2")
        << Outcome::Message
        << "There is no device \"Filter Simulator\" here, only "
           "\"VEK Solvane\".";
    QTest::newRow("a vector the device lacks")
        << slotRequest(d, "FOCUS_ABSOLUTE_POSITION", "FOCUS_ABSOLUTE_POSITION", "2")
        << Outcome::Message << "VEK Solvane has no property FOCUS_ABSOLUTE_POSITION.";
    QTest::newRow("a BLOB vector") << QByteArray("<newBLOBVector device=\"VEK Solvane\" "
                                                 "name=\"CCD1\"/>")
                                   << Outcome::Message << "VEK Solvane has no property CCD1.";
    // From here on the vector exists, and the refusal comes as that vector in state Alert.
    QTest::newRow("a member the vector lacks")
        << slotRequest(d, "FILTER_SLOT", "FILTER_SLOT_X", "2") << Outcome::Alert
        << "FILTER_SLOT has no member FILTER_SLOT_X.";
    QTest::newRow("a value that is not a number")
        << slotRequest(d, "FILTER_SLOT", "FILTER_SLOT_VALUE", "two") << Outcome::Alert
        << "\"two\" is not a number.";
    QTest::newRow("a read-only vector")
        << QByteArray("<newTextVector device=\"VEK Solvane\" name=\"DRIVER_INFO\"><oneText "
                      "name=\"DRIVER_NAME\">x</oneText></newTextVector>")
        << Outcome::Alert << "DRIVER_INFO is read-only.";
    QTest::newRow("the wrong kind of vector")
        << QByteArray("<newTextVector device=\"VEK Solvane\" name=\"FILTER_SLOT\"><oneText "
                      "name=\"FILTER_SLOT_VALUE\">2</oneText></newTextVector>")
        << Outcome::Alert << "FILTER_SLOT is a number vector; it takes newNumberVector.";
    QTest::newRow("the wrong kind of member")
        << QByteArray("<newNumberVector device=\"VEK Solvane\" name=\"FILTER_SLOT\"><oneText "
                      "name=\"FILTER_SLOT_VALUE\">2</oneText></newNumberVector>")
        << Outcome::Alert << "FILTER_SLOT takes oneNumber members; <oneText> is none.";
    QTest::newRow("a vector without a member")
        << QByteArray("<newNumberVector device=\"VEK Solvane\" name=\"FILTER_SLOT\"/>")
        << Outcome::Alert << "FILTER_SLOT came without a member.";
    QTest::newRow("a switch neither On nor Off")
        << QByteArray("<newSwitchVector device=\"VEK Solvane\" name=\"CONNECTION\"><oneSwitch "
                      "name=\"DISCONNECT\">Yes</oneSwitch></newSwitchVector>")
        << Outcome::Alert << "A switch is On or Off; \"Yes\" is neither.";
    QTest::newRow("both switches On")
        << QByteArray("<newSwitchVector device=\"VEK Solvane\" name=\"CONNECTION\"><oneSwitch "
                      "name=\"CONNECT\">On</oneSwitch><oneSwitch name=\"DISCONNECT\">On"
                      "</oneSwitch></newSwitchVector>")
        << Outcome::Alert << "One of CONNECT and DISCONNECT is On, and only one.";
    QTest::newRow("an element no client sends")
        << QByteArray("<setNumberVector device=\"VEK Solvane\" name=\"FILTER_SLOT\"/>")
        << Outcome::Message << "<setNumberVector> is nothing a client sends; it is ignored.";
    // A valid policy is accepted without a word; only one outside the three gets a message, as the
    // next row shows.
    QTest::newRow("enableBLOB") << QByteArray("<enableBLOB device=\"VEK Solvane\">Never"
                                              "</enableBLOB>")
                                << Outcome::Nothing << "";
    QTest::newRow("enableBLOB with no policy")
        << QByteArray("<enableBLOB device=\"VEK Solvane\">Sometimes</enableBLOB>")
        << Outcome::Message
        << "enableBLOB takes Never, Also or Only; \"Sometimes\" is none of them.";
}

void TestIndiLoad::badInputGetsADefinedOutcome() {
    QFETCH(QByteArray, input);
    QFETCH(Outcome, outcome);
    QFETCH(QString, said);
    Connected t;
    const auto other = t.b.listening();
    const auto c = t.b.listening();
    const qsizetype mark = c->mark();
    c->send(input);
    // No marker here, as a closed connection would not answer it. The client keeps its messages,
    // so the reason can be read after the close.
    if (outcome == Outcome::Closed) {
        QTRY_VERIFY(c->closed());
        QCOMPARE(lastMessage(*c), said);
    } else {
        awaitMarker(*c, mark);
        // Leaves out the marker's own answer.
        const QList<Got> answer =
            c->since(mark, [](const Got& got) { return got["name"] != u"DRIVER_INFO"; });
        if (outcome == Outcome::Nothing)
            QCOMPARE(answer.size(), 0);
        if (outcome == Outcome::Message)
            QCOMPARE(c->messages(mark), QStringList{said});
        if (outcome == Outcome::Alert) {
            // Picks by tag and state, not by name: in the row for the read-only vector the Alert
            // itself is named DRIVER_INFO, and the filter above would drop it.
            const QList<Got> alerts = c->since(mark, [](const Got& got) {
                return got.tag.startsWith(u"set") && got["state"] == u"Alert";
            });
            QCOMPARE(alerts.size(), 1);
            QCOMPARE(alerts.first()["message"], said);
        }
    }
    QVERIFY(t.served(*other));
    QVERIFY(t.undisturbed());
}

void TestIndiLoad::elementsAroundTheSizeLimit_data() {
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("answered");
    // The limit counts the whole element, tags included, and an element of exactly that size still
    // passes.
    QTest::newRow("at the limit") << indi::ElementReader::MaxElementBytes << true;
    QTest::newRow("a byte over") << indi::ElementReader::MaxElementBytes + 1 << false;
    QTest::newRow("a megabyte") << qsizetype(1024 * 1024) << false;
}

void TestIndiLoad::elementsAroundTheSizeLimit() {
    QFETCH(qsizetype, size);
    QFETCH(bool, answered);
    Connected t;
    const auto c = t.b.client();
    const QByteArray head = "<getProperties version=\"1.7\" pad=\"";
    const QByteArray tail = "\"/>";
    // The padding makes up the difference: at 65536 bytes, with 34 in the head and 3 in the tail,
    // it is 65499 times x.
    c->send(head + QByteArray(size - head.size() - tail.size(), 'x') + tail);
    if (answered) {
        QTRY_VERIFY(hasDefinitions(*c));
        QVERIFY(!c->closed());
    } else {
        QTRY_VERIFY(c->closed());
        QCOMPARE(lastMessage(*c), QStringLiteral("Closed: an element larger than 65536 bytes."));
    }
    QVERIFY(t.served(*t.first));
    QVERIFY(t.undisturbed());
}

void TestIndiLoad::elementNotWholeInTimeIsClosed_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("dripping"); // then one more byte of the element every second
    QTest::newRow("half a tag") << QByteArray("<getProperties vers") << false;
    QTest::newRow("a vector without its end")
        << QByteArray("<newNumberVector device=\"VEK Solvane\" name=\"FILTER_SLOT\">") << false;
    QTest::newRow("a byte every quarter of the limit") << QByteArray("<") << true;
}

// The time an element has counts from its first byte; its later bytes do not extend it.
void TestIndiLoad::elementNotWholeInTimeIsClosed() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, dripping);
    Connected t;
    const std::chrono::milliseconds limit = 1500ms; // IndiServer::ElementLimit, shortened
    // Set before the client connects, so that its first element is already held to the short
    // limit.
    t.b.server.setElementLimit(limit);
    const auto c = t.b.listening();
    c->send(bytes);
    const QByteArray rest = "getProperties version=\"1.7\"/>";
    qsizetype sent = 0;
    QTimer drip;
    // The timer is declared after all that the lambda uses and so is destroyed first; no tick can
    // find them gone.
    QObject::connect(&drip, &QTimer::timeout, [&] { c->send(rest.mid(sent++, 1)); });
    if (dripping)
        drip.start(limit / 4);
    // Leaves 2 s of slack. If each byte started the time anew, the dripping client would still be
    // open after these 3.5 s.
    QTRY_VERIFY_WITH_TIMEOUT(c->closed(), int(limit.count()) + 2000);
    QCOMPARE(lastMessage(*c),
             QStringLiteral("Closed: an element did not arrive whole within 1.5 s."));
    // This client was idle meanwhile and is still served: the limit applies to an element begun,
    // not to a quiet connection.
    QVERIFY(t.served(*t.first));
    QVERIFY(t.undisturbed());
}

void TestIndiLoad::clientGoneHalfwayLeavesNothingBehind() {
    Connected t;
    {
        const auto c = t.b.listening();
        // Waits until the server holds both clients; otherwise the count of 1 below could be the
        // one from before this client arrived.
        QTRY_COMPARE(t.b.server.clients(), 2);
        c->send("<newNumberVector device=\"VEK Solvane\" name=\"FILTER_SLOT\"><oneNum");
        // abort() discards what the socket has not yet written, so the half element has to leave
        // first.
        QVERIFY(c->socket().waitForBytesWritten(vektest::limit(1000)));
        c->socket().abort();
    }
    QTRY_COMPARE(t.b.server.clients(), 1);
    QVERIFY(t.served(*t.first));
    QVERIFY(t.undisturbed());
}

void TestIndiLoad::newcomerWhenEveryPlaceIsHeld_data() {
    QTest::addColumn<bool>("inSession");  // the places are held by clients that have spoken
    QTest::addColumn<bool>("oneAddress"); // MaxClientsPerPeer of them, from the newcomer's
    QTest::addColumn<bool>("newcomerServed");
    QTest::newRow("silent clients") << false << false << true;
    QTest::newRow("clients in session") << true << false << false;
    QTest::newRow("silent clients of the newcomer's address") << false << true << true;
    QTest::newRow("clients in session of the newcomer's address") << true << true << false;
}

// A silent client gives its place to the newcomer, the oldest first; one in session keeps it,
// and the newcomer is told that there is no room. Another address still finds one.
void TestIndiLoad::newcomerWhenEveryPlaceIsHeld() {
    QFETCH(bool, inSession);
    QFETCH(bool, oneAddress);
    QFETCH(bool, newcomerServed);
    IndiBench b;
    const int count =
        oneAddress ? indi::IndiServer::MaxClientsPerPeer : indi::IndiServer::MaxClients;
    Clients holders;
    for (int i = 0; i < count; ++i) {
        // Either all come from the newcomer's address and use up its share, or they are spread
        // over addresses 1 to 4 and use up the total while the newcomer's address holds none.
        holders.push_back(b.client(loopback(oneAddress ? 9 : 1 + i % 4)));
        if (inSession)
            holders.back()->getProperties();
        // Waiting for each before making the next fixes the order of arrival, so that front() is
        // the oldest.
        QTRY_COMPARE(b.server.clients(), i + 1); // in this order
    }
    // A holder that has its definitions has surely been read by the server. Without this wait some
    // could still count as silent when the newcomer arrives.
    if (inSession)
        QTRY_VERIFY(std::all_of(holders.begin(), holders.end(),
                                [](const auto& c) { return hasDefinitions(*c); }));
    const auto newcomer = b.client(loopback(9));
    newcomer->getProperties();
    if (newcomerServed) {
        QTRY_VERIFY(hasDefinitions(*newcomer));
        // One place is enough: the oldest is closed and the second oldest stays.
        QTRY_VERIFY(holders.front()->closed());
        QVERIFY(!holders[1]->closed());
    } else {
        QTRY_VERIFY(newcomer->closed());
        QCOMPARE(lastMessage(*newcomer), QStringLiteral("Closed: every place is taken by a "
                                                        "client in session; try again later."));
        QVERIFY(std::none_of(holders.begin(), holders.end(),
                             [](const auto& c) { return c->closed(); }));
    }
    // A full share at one address must not use up the places of the others.
    if (oneAddress) {
        const auto elsewhere = b.client(loopback(10));
        elsewhere->getProperties();
        QTRY_VERIFY(hasDefinitions(*elsewhere));
    }
}

// Three times as many clients as there are places, from several addresses, all at once: each
// is given the definitions or closed, as many as there are places are served, a client in
// session before keeps its service, and afterwards every place is free again.
void TestIndiLoad::manyClientsAtOnce() {
    Connected t;
    Clients clients;
    for (int i = 0; i < 3 * indi::IndiServer::MaxClients; ++i) {
        clients.push_back(t.b.client(loopback(1 + i % 6)));
        clients.back()->getProperties();
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(clients.begin(), clients.end(),
                    [](const auto& c) { return hasDefinitions(*c) || c->closed(); }),
        20000);
    const auto served = std::count_if(clients.begin(), clients.end(),
                                      [](const auto& c) { return hasDefinitions(*c); });
    // One place less than the maximum, because the bench's first client holds one throughout.
    QVERIFY2(served >= indi::IndiServer::MaxClients - 1, qPrintable(QString::number(served)));
    QVERIFY(!t.first->closed());
    const qsizetype mark = t.first->mark();
    t.b.move(*t.first, QStringLiteral("2"));
    QTRY_VERIFY(t.first->states(mark, "setNumberVector", "FILTER_SLOT", "FILTER_SLOT_VALUE")
                    .contains(QStringLiteral("Ok 2")));
    // Destroying the clients ends their connections, which leaves only the first.
    clients.clear();
    QTRY_COMPARE(t.b.server.clients(), 1);
    // Only what was asked after the notes were taken: the one move, and nothing from the crowd.
    QCOMPARE(t.b.wheel.intents().mid(t.heard.size()), QStringList{"goTo 2"});
}

// It asks and asks, and takes in nothing of the answers: once a megabyte of them waits, it is
// closed; the others go on.
void TestIndiLoad::clientThatDoesNotReadIsClosed() {
    Connected t;
    const auto deaf = t.b.client();
    // With room for a single byte on this side, the answers back up until they wait at the server.
    deaf->socket().setReadBufferSize(1);
    QTRY_COMPARE(t.b.server.clients(), 2);
    QByteArray asks;
    // The wheel is connected, so each request is answered with eleven definitions: 88000 in all,
    // far more than a megabyte.
    for (int i = 0; i < 8000; ++i)
        asks += "<getProperties version=\"1.7\"/>\n";
    deaf->send(asks);
    // Taken from the server's count, since a client that does not read may not notice its own
    // close.
    QTRY_COMPARE_WITH_TIMEOUT(t.b.server.clients(), 1, 20000);
    QVERIFY(t.served(*t.first));
    QVERIFY(t.undisturbed());
}

// Rounds of the same mixed load: after the first has filled Qt's caches, the next ones leave
// the heap where it was.
void TestIndiLoad::memoryStaysFlat() {
    Connected t;
    const auto round = [&] {
        Clients clients;
        for (int i = 0; i < 20; ++i) {
            clients.push_back(t.b.client(loopback(1 + i % 4)));
            clients.back()->getProperties();
            clients.back()->send(
                slotRequest("VEK Solvane", "FILTER_SLOT", "FILTER_SLOT_VALUE", "nine"));
            // Odd clients send a tag mismatch, even ones an element of twice the size limit that
            // never ends. Both lead to a close, which is what the round waits for.
            clients.back()->send(
                i % 2 ? QByteArray("<a></b>")
                      : "<a>" + QByteArray(2 * indi::ElementReader::MaxElementBytes, 'x'));
        }
        QTRY_VERIFY(
            std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->closed(); }));
        // The clients have to go within the round, or their own memory would be measured as
        // growth.
        clients.clear();
        QTRY_COMPARE(t.b.server.clients(), 1);
    };
    const qint64 grown = heapGrowthOver(round);
    // Ten clients a round exceed the size limit. If 65536 bytes stayed behind for each, a single
    // round would add 640 KiB, well over the 256 allowed.
    QVERIFY2(grown < 256 * 1024,
             qPrintable(QStringLiteral("heap grew by %1 KiB").arg(grown / 1024)));
    QVERIFY(t.served(*t.first));
    QVERIFY(t.undisturbed());
}

// A thousand bad slots from one client: it hears each refusal, no other client hears any, the
// log takes a few and counts the rest, and a good client's move still goes out at once.
void TestIndiLoad::floodOfRefusalsIsTheSendersAlone() {
    Connected t;
    const auto other = t.b.listening();
    const auto flooder = t.b.listening();
    QStringList logged;
    // Collects from here on, so lines logged while the clients connected are not counted.
    connect(&t.b.wheel, &FilterWheel::logged, this,
            [&](FilterWheel::Severity, const QString& text) { logged.append(text); });
    const qsizetype otherMark = other->mark();
    const qsizetype mark = flooder->mark();
    QByteArray flood;
    // The values run from 100 to 1099, all beyond the last slot and each different, so the first
    // line logged must name 100.
    for (int i = 0; i < 1000; ++i)
        flood += slotRequest("VEK Solvane", "FILTER_SLOT", "FILTER_SLOT_VALUE",
                             QByteArray::number(100 + i));
    flooder->send(flood);
    QTRY_COMPARE_WITH_TIMEOUT(flooder->since(mark, "setNumberVector", "FILTER_SLOT").size(), 1000,
                              20000);
    QCOMPARE(logged.size(), RefusalLog::PerWindow);
    QVERIFY(logged.first().startsWith(QStringLiteral("INDI: FILTER_SLOT refused: 100 is not a "
                                                     "slot")));
    // Accepts everything, not only refusals. It has to come before the move, whose progress this
    // client does hear.
    QCOMPARE(other->since(otherMark, [](const Got&) { return true; }).size(), 0);
    const qsizetype heard = t.b.wheel.intents().size();
    t.b.move(*other, QStringLiteral("3"));
    // The index skips the intents from before the move, and the short timeout is what checks "at
    // once".
    QTRY_VERIFY_WITH_TIMEOUT(t.b.wheel.intents().mid(heard).contains(QStringLiteral("goTo 3")),
                             1000);
    QCOMPARE(other->messages(otherMark).filter(QStringLiteral("refused")), QStringList());
}

VEK_TEST(TestIndiLoad)
#include "tst_indiload.moc"
