/*
 * Drives an in-process bench as an INDI client does: a test sends a new vector, then compares the
 * state and message that come back with the exact wording a user would read. The helpers search
 * the client's record of what it has received, so a check needs either a marker query or a
 * retrying macro before it, to be sure the answer has arrived. What the simulated wheel has heard
 * shows whether a change leaked onto the serial line. Two things outlive a bench because they
 * belong to the whole process: the VEK_COM2 mapping and the program log's sink.
 */
#include "IndiBench.h"
#include "TestMain.h"
#include "link/Trace.h"

#include <QFile>

// What a serial driver offers its INDI clients besides the wheel, through the running panel:
// the port chosen among the machine's serial devices, the line as the wheel speaks it, the
// saved configuration and the traffic log. A change that cannot be made says why to its
// client alone, and nothing reaches a device.
class TestIndiOptions : public QObject {
    Q_OBJECT
private slots:
    void refusedChangesReachNothing_data();
    void refusedChangesReachNothing();
    void portChosenFromSystemPorts();
    void configurationSavedLoadedAndDefault();
    void debugCopiesTheTrafficLog();
};

namespace {

using Got = IndiClient::Got;
using Members = QList<QPair<QString, QString>>;

const QString BenchDevice = QString::fromLatin1(IndiBench::Device);

// A marker asked after the input: once its answer is in, so is whatever the input got.
void waitForMarker(IndiClient& c, qsizetype mark) {
    // DRIVER_INFO serves as the marker because asking for it brings a definition even when the
    // input changed nothing. The mark has to be taken before the input is sent; otherwise the
    // definition from the client's first listing could satisfy the wait at once.
    c.getProperties(BenchDevice, QStringLiteral("DRIVER_INFO"));
    QTRY_VERIFY(!c.since(mark, "defTextVector", "DRIVER_INFO").isEmpty());
}

// Joins state and message with a space, as in "Ok Saved in ...", so one comparison covers both.
// The search starts at the beginning of the record, so without a marker first it may return the
// answer to an earlier request. An empty string means no such vector has come.
QString lastState(const IndiClient& c, const QString& tag, const QString& vector) {
    const QList<Got> sets = c.since(0, tag, vector);
    return sets.isEmpty() ? QString() : sets.last()["state"] + u' ' + sets.last()["message"];
}

// The value of a member as the client last heard it.
QString heardValue(const IndiClient& c, const QString& vector, const QString& member) {
    QString value;
    // Only the name is matched, so definitions and later updates both count. A vector that lacks
    // the member leaves the earlier value standing, and the last one that has it wins. A null
    // string means the member was never heard.
    for (const Got& got : c.since(0, [&](const Got& g) { return g["name"] == vector; }))
        if (got.child(member))
            value = got.value(member);
    return value;
}

} // namespace

void TestIndiOptions::refusedChangesReachNothing_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("vector");
    QTest::addColumn<QStringList>("members"); // NAME=VALUE
    QTest::addColumn<QString>("said");        // the Alert's message begins so
    // The rate is the member's name and not its value, so asking for another speed means turning
    // On a member called 9600.
    QTest::newRow("a rate the wheel does not speak")
        << "Switch"
        << "DEVICE_BAUD_RATE" << QStringList{"9600=On"}
        << "The wheel's line runs at 19200 baud only; 9600 baud is refused.";
    QTest::newRow("its one rate turned off")
        << "Switch"
        << "DEVICE_BAUD_RATE" << QStringList{"19200=Off"}
        << "The wheel's line runs at 19200 baud only: 19200 stays On.";
    QTest::newRow("a search for the wheel")
        << "Switch"
        << "DEVICE_AUTO_SEARCH" << QStringList{"INDI_ENABLED=On", "INDI_DISABLED=Off"}
        << "Searching for the wheel would write to every serial device of this machine in turn";
    QTest::newRow("the serial line turned off")
        << "Switch"
        << "CONNECTION_MODE" << QStringList{"CONNECTION_SERIAL=Off"}
        << "The wheel is reached over its serial line only: CONNECTION_SERIAL stays On.";
    QTest::newRow("a network connection") << "Switch"
                                          << "CONNECTION_MODE" << QStringList{"CONNECTION_TCP=On"}
                                          << "CONNECTION_MODE has no member CONNECTION_TCP.";
    QTest::newRow("a system port that is not listed")
        << "Switch"
        << "SYSTEM_PORTS" << QStringList{"/dev/null=On"} << "SYSTEM_PORTS has no member /dev/null.";
    QTest::newRow("a file for the port") << "Text"
                                         << "DEVICE_PORT" << QStringList{"PORT=/etc/passwd"}
                                         << "/etc/passwd is not a serial device of this machine.";
    // /dev/null exists and is a character device, so this row needs more than a check that the
    // path exists or is no ordinary file.
    QTest::newRow("a device that is no terminal")
        << "Text"
        << "DEVICE_PORT" << QStringList{"PORT=/dev/null"}
        << "/dev/null is not a serial device of this machine.";
    QTest::newRow("a folder") << "Text"
                              << "DEVICE_PORT" << QStringList{"PORT=/dev"}
                              << "/dev is not a serial device of this machine.";
    // A missing path gets its own message, which names the port it would have been used for,
    // instead of the "not a serial device" text of the rows above. The row counts on the machine
    // having no ttyUSB99.
    QTest::newRow("a device that is not there")
        << "Text"
        << "DEVICE_PORT" << QStringList{"PORT=/dev/ttyUSB99"}
        << "Port 1 is /dev/ttyUSB99, which does not exist.";
    QTest::newRow("no path") << "Text"
                             << "DEVICE_PORT" << QStringList{"PORT="}
                             << "PORT needs the path of a serial device, such as one of "
                                "SYSTEM_PORTS.";
    QTest::newRow("DEBUG both ways") << "Switch"
                                     << "DEBUG" << QStringList{"ENABLE=On", "DISABLE=On"}
                                     << "One of ENABLE and DISABLE is On, and only one.";
    QTest::newRow("a switch neither On nor Off")
        << "Switch"
        << "DEBUG" << QStringList{"ENABLE=Yes"} << "A switch is On or Off; \"Yes\" is neither.";
    QTest::newRow("two configuration steps at once")
        << "Switch"
        << "CONFIG_PROCESS" << QStringList{"CONFIG_LOAD=On", "CONFIG_SAVE=On"}
        << "One of CONFIG_LOAD, CONFIG_SAVE, CONFIG_DEFAULT and CONFIG_PURGE at a time.";
    // The expected text stops at the bracket because what follows depends on the bench, which does
    // not exist yet when the rows are built.
    QTest::newRow("loading what was never saved")
        << "Switch"
        << "CONFIG_PROCESS" << QStringList{"CONFIG_LOAD=On"}
        << "Nothing was loaded: no configuration has been saved (";
}

// Refused to the client that asked, in its vector's Alert; the port stays where it was, and
// the wheel on it connects as before.
void TestIndiOptions::refusedChangesReachNothing() {
    QFETCH(QString, kind);
    QFETCH(QString, vector);
    QFETCH(QStringList, members);
    QFETCH(QString, said);
    IndiBench b;
    const auto c = b.listening();
    const auto other = b.listening();
    Members values;
    // Splits at the first equals sign: "9600=On" gives 9600 and On, and "PORT=" gives PORT with an
    // empty value. Any further equals sign stays in the value.
    for (const QString& member : members)
        values.append({member.section(u'=', 0, 0), member.section(u'=', 1)});
    const qsizetype mark = c->mark();
    const qsizetype otherMark = other->mark();
    c->newVector(kind, BenchDevice, vector, values);
    waitForMarker(*c, mark);
    // Looks at updates of every vector, not just the one asked for, so a second Alert elsewhere
    // would also fail the count of one.
    const QList<Got> alerts = c->since(mark, [](const Got& got) {
        return got.tag.startsWith(u"set") && got["state"] == u"Alert";
    });
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(alerts.first()["name"], vector);
    QVERIFY2(alerts.first()["message"].startsWith(said), qPrintable(alerts.first()["message"]));
    // Not even the opening WSMODE may have gone out, as nobody has connected yet.
    QVERIFY(b.panel.heard().isEmpty());
    QCOMPARE(b.wheel.state().device, b.panel.pty.slavePath());
    // The watcher needs a marker of its own: the first client's answer says nothing about what is
    // still on its way to this one.
    waitForMarker(*other, otherMark);
    QCOMPARE(other->since(otherMark, "message").size(), 0);
    QCOMPARE(other->since(otherMark, [](const Got& g) { return g["state"] == u"Alert"; }).size(),
             0);
    b.connectWheel(*c);
    // Only the first two commands are compared, since more may follow while connecting. WHOME
    // carries a trailing space that brings it to the six characters of WSMODE.
    QCOMPARE(b.panel.heard().mid(0, 2), (QStringList{"WSMODE", "WHOME "}));
}

// A second wheel mapped to port 2 is one of SYSTEM_PORTS: chosen there, port 1 leads to it
// and the wheel connects there, while the first hears nothing. While connected, the port
// stays.
void TestIndiOptions::portChosenFromSystemPorts() {
    // Declared before the simulator that uses its master descriptor, so it is destroyed after it.
    Pty second;
    WheelOptions options;
    options.motionTime = 20ms;
    WheelSimulator otherWheel(second.masterFd(), options);
    // Set before the bench is built, so the mapping is already in place when the panel is created.
    qputenv("VEK_COM2", QFile::encodeName(second.slavePath()));
    IndiBench b;
    const auto c = b.listening();
    // value(0) yields an empty element when no definition came, so the comparisons below fail with
    // a readable message instead of an index out of range.
    const Got ports = c->since(0, "defSwitchVector", "SYSTEM_PORTS").value(0);
    QCOMPARE(ports["rule"], QStringLiteral("AtMostOne"));
    QCOMPARE(ports.value(b.panel.pty.slavePath()), QStringLiteral("On"));
    QCOMPARE(ports.value(second.slavePath()), QStringLiteral("Off"));

    b.newVector(*c, "Switch", "SYSTEM_PORTS", {{second.slavePath(), "On"}});
    QTRY_COMPARE(heardValue(*c, "DEVICE_PORT", "PORT"), second.slavePath());
    QTRY_COMPARE(heardValue(*c, "SYSTEM_PORTS", second.slavePath()), QStringLiteral("On"));
    // This port was On in the definition, so Off must come from an update: choosing one port
    // releases the other, as AtMostOne requires.
    QCOMPARE(heardValue(*c, "SYSTEM_PORTS", b.panel.pty.slavePath()), QStringLiteral("Off"));
    b.connectWheel(*c);
    QCOMPARE(otherWheel.received().mid(0, 2), (QStringList{"WSMODE", "WHOME "}));
    QVERIFY(b.panel.heard().isEmpty());

    const qsizetype mark = c->mark();
    b.newVector(*c, "Text", "DEVICE_PORT", {{"PORT", b.panel.pty.slavePath()}});
    // The earlier, accepted choice may have left a DEVICE_PORT update in the record. Waiting here
    // makes sure that lastState reads the answer to this request.
    waitForMarker(*c, mark);
    QCOMPARE(lastState(*c, "setTextVector", "DEVICE_PORT"),
             QStringLiteral("Alert The wheel is connected on %1: disconnect it before choosing "
                            "another port.")
                 .arg(second.slavePath()));
    QVERIFY(b.panel.heard().isEmpty());
    QCOMPARE(b.wheel.state().device, second.slavePath());
    // The environment belongs to the process, so a bench built by a later test would still find
    // port 2 mapped.
    qunsetenv("VEK_COM2");
}

// Saved to the bench's file, loaded back, the defaults, and the file purged; a file that is not
// the program's is neither read, written nor removed.
void TestIndiOptions::configurationSavedLoadedAndDefault() {
    // With DEBUG on, traffic is copied to the program's log; this sink discards it.
    trace::setProgramLog([](const QString&) {});
    IndiBench b;
    const auto c = b.listening();
    const QString path = b.savedConfig.path();
    const QString port = b.panel.pty.slavePath();
    // Asks for one configuration step and returns its answer as "State message". The marker is
    // needed because consecutive steps answer in the same vector, and the previous answer would
    // otherwise be taken for this one.
    const auto step = [&](const char* member) {
        const qsizetype mark = c->mark();
        b.newVector(*c, "Switch", "CONFIG_PROCESS", {{member, "On"}});
        waitForMarker(*c, mark);
        return lastState(*c, "setSwitchVector", "CONFIG_PROCESS");
    };
    b.newVector(*c, "Switch", "DEBUG", {{"ENABLE", "On"}});
    QCOMPARE(step("CONFIG_SAVE"),
             QStringLiteral("Ok Saved in %1: the port %2, DEBUG on.").arg(path, port));
    QString problem;
    // Reads the file back through the bench's own SavedConfig, so the check covers what was stored
    // and not only what the message claims.
    QCOMPARE(b.savedConfig.load(&problem), std::optional(SavedConfig::Choices{port, true}));
    // The member falls back to Off once the step is done: it stands for a request, not for a
    // lasting state.
    QCOMPARE(heardValue(*c, "CONFIG_PROCESS", "CONFIG_SAVE"), QStringLiteral("Off"));

    // Turned off before loading, so that the On seen afterwards can only have come from the file.
    b.newVector(*c, "Switch", "DEBUG", {{"DISABLE", "On"}});
    QCOMPARE(step("CONFIG_LOAD"),
             QStringLiteral("Ok Loaded from %1: the port %2, DEBUG on.").arg(path, port));
    QCOMPARE(heardValue(*c, "DEBUG", "ENABLE"), QStringLiteral("On"));
    QCOMPARE(step("CONFIG_DEFAULT"),
             QStringLiteral("Ok Defaults: the port %1 as mapped, DEBUG off.").arg(port));
    QCOMPARE(heardValue(*c, "DEBUG", "ENABLE"), QStringLiteral("Off"));

    // DEBUG is moved away from its default again, so the check after the purge can tell "left
    // alone" from "reset". The purge reports a removed file, which also shows that CONFIG_DEFAULT
    // had left the saved one in place.
    b.newVector(*c, "Switch", "DEBUG", {{"ENABLE", "On"}});
    QCOMPARE(
        step("CONFIG_PURGE"),
        QStringLiteral("Ok Purged: %1 is removed; the port and DEBUG stay as they are.").arg(path));
    QVERIFY(!QFile::exists(path));
    QCOMPARE(heardValue(*c, "DEBUG", "ENABLE"), QStringLiteral("On"));
    QCOMPARE(heardValue(*c, "CONFIG_PROCESS", "CONFIG_PURGE"), QStringLiteral("Off"));
    // Purging when nothing is saved is still Ok, because the wanted result already holds, whereas
    // loading in the same situation is an Alert.
    QCOMPARE(step("CONFIG_PURGE"),
             QStringLiteral("Ok Purged: nothing was saved (%1 does not exist).").arg(path));
    QVERIFY(step("CONFIG_LOAD")
                .startsWith(u"Alert Nothing was loaded: no configuration has been "
                            u"saved"));

    QFile file(path);
    // A port line by itself is not accepted as a saved configuration. The file is closed before
    // the next step so that the bytes are on disk when the bench looks at it.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("port=/dev/ttyUSB0\n") > 0);
    file.close();
    const QString notOurs = QStringLiteral("%1 is not a saved configuration of this program (a "
                                           "port and whether the traffic log is on). It is kept "
                                           "as it is; mend or remove it.")
                                .arg(path);
    QCOMPARE(step("CONFIG_SAVE"), QStringLiteral("Alert Nothing was saved: ") + notOurs);
    QCOMPARE(step("CONFIG_LOAD"), QStringLiteral("Alert Nothing was loaded: ") + notOurs);
    QCOMPARE(step("CONFIG_PURGE"), QStringLiteral("Alert Nothing was removed: ") + notOurs);
    // Compares the bytes after all three refused steps, so a rewrite with the same meaning would
    // fail too.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("port=/dev/ttyUSB0\n"));
    QVERIFY(b.panel.heard().isEmpty());
}

// On, the program's log takes every byte to and from the wheel; off, none.
void TestIndiOptions::debugCopiesTheTrafficLog() {
    QStringList logged;
    trace::setProgramLog([&logged](const QString& line) { logged.append(line); });
    IndiBench b;
    const auto c = b.listening();
    b.newVector(*c, "Switch", "DEBUG", {{"ENABLE", "On"}});
    // The switch must be known to be on before connecting, or the first command could pass before
    // logging starts.
    QTRY_COMPARE(heardValue(*c, "DEBUG", "ENABLE"), QStringLiteral("On"));
    b.connectWheel(*c);
    // In a log line ">" marks bytes sent to the wheel and "<" bytes received from it. Exactly one
    // WSMODE line also rules out traffic being logged twice.
    QVERIFY2(logged.filter(QStringLiteral(" > WSMODE")).size() == 1,
             qPrintable(logged.join(u'\n')));
    QVERIFY(!logged.filter(QStringLiteral(" < *")).isEmpty());
    b.newVector(*c, "Switch", "DEBUG", {{"DISABLE", "On"}});
    QTRY_COMPARE(heardValue(*c, "DEBUG", "ENABLE"), QStringLiteral("Off"));
    // Counted only after Off has been heard. The move that follows certainly causes traffic, so an
    // unchanged count means that none of it was logged.
    const qsizetype before = logged.size();
    b.move(*c, QStringLiteral("3"));
    QTRY_VERIFY(settledAt(b.panel, 3));
    QCOMPARE(logged.size(), before);
    // The sink holds a reference to the local list, so it is replaced before that list goes out of
    // scope.
    trace::setProgramLog([](const QString&) {});
}

VEK_TEST(TestIndiOptions)
#include "tst_indioptions.moc"
