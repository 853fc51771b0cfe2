/*
 * Each test builds its own IndiBench, so the wheel, the device and the server start fresh, and
 * asks through real clients of it. The wheel starts out disconnected; a test that needs it
 * connected has a client ask for that first. A mark taken on a client parts what it heard before a
 * step from what came after it. Silence cannot be waited for, so the tests follow a request with
 * another whose effect is known and check that nothing came before that.
 */
#include "IndiBench.h"
#include "TestMain.h"
#include "Version.h"

#include <QRegularExpression>

// What INDI clients are told over TCP on the loopback address, for each state of the wheel and
// each answer of its face: the definitions, the answers to getProperties and the refusals, and
// what is asked of the face.
class TestIndiDevice : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs slots by name: the one ending in _data fills a table, and its partner runs
    // once for each row, with a new bench every time.
    void getPropertiesAnswers_data();
    void getPropertiesAnswers();
    void definitionsSayWhatTheDeviceIs();
    void refusedSlots_data();
    void refusedSlots();
};

namespace {

using Got = IndiClient::Got;

} // namespace

void TestIndiDevice::getPropertiesAnswers_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QStringList>("answer");
    const QString d = QString::fromLatin1(IndiBench::Device);
    // The order counts as well as the names, since the test compares whole lists.
    const QStringList always{"defSwitchVector CONNECTION",
                             "defTextVector DRIVER_INFO",
                             "defTextVector DEVICE_PORT",
                             "defSwitchVector SYSTEM_PORTS",
                             "defSwitchVector CONNECTION_MODE",
                             "defSwitchVector DEVICE_BAUD_RATE",
                             "defSwitchVector DEVICE_AUTO_SEARCH",
                             "defSwitchVector CONFIG_PROCESS",
                             "defSwitchVector DEBUG"};
    // These two exist only while the wheel is connected, and they come after the other nine.
    const QStringList wheel{"defNumberVector FILTER_SLOT", "defTextVector FILTER_NAME"};
    QTest::newRow("all, disconnected") << ""
                                       << "" << false << always;
    QTest::newRow("all, connected") << ""
                                    << "" << true << always + wheel;
    QTest::newRow("the device, connected") << d << "" << true << always + wheel;
    QTest::newRow("one vector") << d << "DEVICE_PORT" << false
                                << QStringList{"defTextVector DEVICE_PORT"};
    QTest::newRow("the slot, connected")
        << d << "FILTER_SLOT" << true << QStringList{"defNumberVector FILTER_SLOT"};
    // A vector the device has, but does not define at the moment, gets no answer at all, whereas a
    // name it never has gets a message, as in the last row.
    QTest::newRow("the slot, disconnected") << d << "FILTER_SLOT" << false << QStringList();
    QTest::newRow("another device") << "Filter Simulator"
                                    << "" << false << QStringList{"message"};
    QTest::newRow("a vector the device lacks")
        << d << "FOCUS_POSITION" << false << QStringList{"message"};
}

// The answer, then the answer to a marker asked after it: nothing else came between.
void TestIndiDevice::getPropertiesAnswers() {
    QFETCH(QString, device);
    QFETCH(QString, name);
    QFETCH(bool, connected);
    QFETCH(QStringList, answer);
    IndiBench b;
    // The wheel is connected through a client that is gone again after this statement. The one
    // made next has therefore heard nothing yet, and its record can be read from 0.
    if (connected)
        b.connectWheel(*b.listening());
    const auto c = b.client();
    c->getProperties(device, name);
    c->getProperties(QString::fromLatin1(IndiBench::Device), QStringLiteral("DRIVER_INFO"));
    // For the row "one vector" this is DEVICE_PORT, then DRIVER_INFO. A stray vector would stand
    // before the marker's answer, and the lists would never become equal.
    const QStringList expected = answer + QStringList{"defTextVector DRIVER_INFO"};
    QTRY_COMPARE(heardVectors(*c, 0, true), expected);
    // The message has to name what was not found: the device if no vector was asked for, otherwise
    // the vector. Rows that expect no message skip the loop.
    for (const Got& got : c->since(0, "message"))
        QVERIFY2(got["message"].contains(name.isEmpty() ? device : name),
                 qPrintable(got["message"]));
}

void TestIndiDevice::definitionsSayWhatTheDeviceIs() {
    IndiBench b;
    const auto c = b.listening();
    // One for each vector of a disconnected wheel. Below, value(0) yields an empty element if a
    // definition is missing, so the test fails on a comparison and does not crash.
    QTRY_COMPARE(c->received().size(), 9);
    const Got connection = c->since(0, "defSwitchVector", "CONNECTION").value(0);
    QCOMPARE(connection["device"], QStringLiteral("VEK Solvane"));
    QCOMPARE(connection["perm"], QStringLiteral("rw"));
    QCOMPARE(connection["rule"], QStringLiteral("OneOfMany"));
    QCOMPARE(connection["state"], QStringLiteral("Idle"));
    QCOMPARE(connection["timeout"], QString::number(b.wheel.state().limits.connect));
    // In the order of the members checked next: CONNECT is Off and DISCONNECT is On, as the wheel
    // is not connected.
    QCOMPARE(memberValues(connection), (QStringList{"Off", "On"}));
    QCOMPARE(connection.children.value(0)["name"], QStringLiteral("CONNECT"));
    QCOMPARE(connection.children.value(1)["name"], QStringLiteral("DISCONNECT"));
    // UTC, to the second.
    const QDateTime stamp = QDateTime::fromString(connection["timestamp"] + u'Z', Qt::ISODate);
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"))
                 .match(connection["timestamp"])
                 .hasMatch(),
             qPrintable(connection["timestamp"]));
    // secsTo() gives 0 for a stamp it cannot parse, so this check needs the one of the shape
    // beside it.
    QVERIFY(std::abs(stamp.secsTo(QDateTime::currentDateTimeUtc())) < 60);

    const Got driver = c->since(0, "defTextVector", "DRIVER_INFO").value(0);
    QCOMPARE(driver["perm"], QStringLiteral("ro"));
    QCOMPARE(driver.value("DRIVER_INTERFACE"), QStringLiteral("16"));
    QCOMPARE(driver.value("DRIVER_NAME"), QStringLiteral("VEK Controller"));
    QCOMPARE(driver.value("DRIVER_EXEC"), QStringLiteral("tst_indi"));
    QCOMPARE(driver.value("DRIVER_VERSION"), QString::fromLatin1(version::Text));
    const Got port = c->since(0, "defTextVector", "DEVICE_PORT").value(0);
    QCOMPARE(port["perm"], QStringLiteral("rw"));
    QCOMPARE(port.value("PORT"), b.wheel.state().device);
    // Defining the device asks nothing of the wheel.
    QCOMPARE(b.wheel.intents(), QStringList());
}

void TestIndiDevice::refusedSlots_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("said");
    QTest::newRow("below the first slot") << "0"
                                          << "0 is not a slot: the wheel has slots 1 to 5.";
    QTest::newRow("beyond the last slot") << "6"
                                          << "6 is not a slot";
    // The number comes back as it was parsed and printed anew, 1e12 as 1e+12, while text that is
    // no number is quoted as it came.
    QTest::newRow("far beyond") << "1e12"
                                << "1e+12 is not a slot";
    QTest::newRow("a fraction") << "2.5"
                                << "2.5 is not a slot";
    QTest::newRow("a word") << "red"
                            << "\"red\" is not a number.";
    QTest::newRow("empty") << ""
                           << "\"\" is not a number.";
    QTest::newRow("NaN") << "nan"
                         << "\"nan\" is not a number.";
}

// The requester alone hears the Alert, with the slot as it is, and no other client hears of
// the refusal; the face is asked nothing: the next intent is the next valid move's.
void TestIndiDevice::refusedSlots() {
    QFETCH(QString, value);
    QFETCH(QString, said);
    IndiBench b;
    const auto c = b.listening();
    const auto other = b.listening();
    b.connectWheel(*c);
    // The count is also the index of the next intent. Had the refused value reached the face, it
    // would stand there in place of "goTo 3".
    const qsizetype before = b.wheel.intents().size();
    const qsizetype mark = c->mark();
    const qsizetype otherMark = other->mark();
    b.move(*c, value);
    QTRY_COMPARE(c->since(mark, "setNumberVector", "FILTER_SLOT").size(), 1);
    const Got alert = c->since(mark, "setNumberVector", "FILTER_SLOT").first();
    QCOMPARE(alert["state"], QStringLiteral("Alert"));
    QVERIFY2(alert["message"].startsWith(said), qPrintable(alert["message"]));
    QCOMPARE(alert.value("FILTER_SLOT_VALUE"), QStringLiteral("1"));
    b.move(*c, QStringLiteral("3"));
    QTRY_VERIFY(b.wheel.intents().size() > before);
    QCOMPARE(b.wheel.intents().at(before), QStringLiteral("goTo 3"));
    QTRY_VERIFY(other->states(otherMark, "setNumberVector", "FILTER_SLOT", "FILTER_SLOT_VALUE")
                    .contains(QStringLiteral("Ok 3")));
    // While the wheel moves, the vector is Busy with the old slot, then Ok with the new one. An
    // Alert passed on to this client would be a further entry.
    QCOMPARE(other->states(otherMark, "setNumberVector", "FILTER_SLOT", "FILTER_SLOT_VALUE"),
             (QStringList{"Busy 1", "Ok 3"}));
    QCOMPARE(other->messages(otherMark).filter(QStringLiteral("refused")), QStringList());
    QCOMPARE(other->since(otherMark, "setNumberVector", "FILTER_SLOT").first()["state"],
             QStringLiteral("Busy"));
}

VEK_TEST(TestIndiDevice)
#include "tst_indidevice.moc"
