/*
 * Sends raw HTTP requests to a running server and checks both ends: the reply's status, head and
 * text, and the log of intents that the fake wheel keeps of what it was asked. Every test but
 * hostNames() builds a fresh SetupBench for each row, so nothing carries over. Tests that need a
 * working wheel call connectWheel() first and, where the log matters, note its length afterwards
 * or filter it. Rows hold placeholders for the address, port and computer name, which the tests
 * fill in from the running bench before sending.
 */
#include "FakeWheel.h"
#include "SetupPageClient.h"
#include "Sites.h"
#include "TestMain.h"
#include "alpaca/HostNames.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSysInfo>

// The setup pages and the checks on where a change comes from, over HTTP on the loopback
// address with every header as the test writes it, over a wheel the test scripts; what the
// pages and an Alpaca client are told, and what is asked of the wheel.
class TestSetup : public QObject {
    Q_OBJECT
private slots:
    void changesOnlyFromWhereTheyBelong_data();
    void changesOnlyFromWhereTheyBelong();
    void aFormFromAnotherSiteChangesNothing();
    void pagesAnswerInAnyCase_data();
    void pagesAnswerInAnyCase();
    void badOffsetsChangeNothing_data();
    void badOffsetsChangeNothing();
    void namesRefused_data();
    void namesRefused();
    void pagesReadOnlyUnderThisServersNames_data();
    void pagesReadOnlyUnderThisServersNames();
    void hostNames_data();
    void hostNames();
    void whatTheWheelHoldsIsShownAsText();
};

namespace {

using setuppage::DevicePage;
using setuppage::namesForm;
using setuppage::offsetsForm;
using setuppage::outcomeLine;
using setuppage::RawReply;
using setuppage::request;
using setuppage::send;

// The server, with its setup pages, on a wheel the test scripts, which keeps its focus
// offsets in a file of its own.
struct SetupBench : OnFakeWheel, SetupSite {
    // Base classes are built in the order they are declared, so OnFakeWheel has to stay first:
    // SetupSite is handed the wheel while it is being built. Without arguments the server listens
    // on the IPv4 loopback address.
    explicit SetupBench(const QStringList& names = {},
                        const QHostAddress& address = QHostAddress(QHostAddress::LocalHost))
        : OnFakeWheel(names), SetupSite(wheel, FakeWheel::idle().device, address) {
        wheel.setOffsetsKept(QStringLiteral("/var/lib/vek/wheel.offsets.json"));
    }

    // Picks the log entries that begin with storeOffsets, so what connecting the wheel asked of it
    // does not count. An empty list means no offsets were sent to be stored.
    QStringList offsetsStored() const {
        return wheel.intents().filter(QRegularExpression(QStringLiteral("^storeOffsets")));
    }
};

} // namespace

void TestSetup::changesOnlyFromWhereTheyBelong_data() {
    // "listen" is the address the server binds to, "host" the value of the Host header, and
    // "headers" further complete header lines, each with its own line end. PORT and NAME are
    // filled in as well, with the port alone and this computer's name.
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<bool>("moves");
    // HERE stands for the server's address and port.
    QTest::newRow("an imaging program: neither Origin nor Referer")
        << QString("127.0.0.1") << QByteArray("HERE") << QByteArray() << true;
    QTest::newRow("the server's own page") << QString("127.0.0.1") << QByteArray("HERE")
                                           << QByteArray("Origin: http://HERE\r\n") << true;
    // A Referer carries a path too; just its scheme, host and port can be held against the server.
    QTest::newRow("the server's own page, by Referer")
        << QString("127.0.0.1") << QByteArray("HERE")
        << QByteArray("Referer: http://HERE/setup\r\n") << true;
    QTest::newRow("addressed as localhost")
        << QString("127.0.0.1") << QByteArray("localhost:PORT")
        << QByteArray("Origin: http://localhost:PORT\r\n") << true;
    QTest::newRow("addressed by this computer's name")
        << QString("127.0.0.1") << QByteArray("NAME:PORT") << QByteArray() << true;
    // Host and Origin differ in case here on purpose, as host names are compared without regard to
    // it.
    QTest::newRow("addressed by a name the settings add")
        << QString("127.0.0.1") << QByteArray("Observatory.Example:PORT")
        << QByteArray("Origin: http://observatory.example:PORT\r\n") << true;
    QTest::newRow("another site") << QString("127.0.0.1") << QByteArray("HERE")
                                  << QByteArray("Origin: http://evil.example\r\n") << false;
    QTest::newRow("another site, by Referer")
        << QString("127.0.0.1") << QByteArray("HERE")
        << QByteArray("Referer: http://evil.example/page\r\n") << false;
    // The same host on another port is another origin, and so is the same address under https two
    // rows down.
    QTest::newRow("another port of this computer")
        << QString("127.0.0.1") << QByteArray("HERE")
        << QByteArray("Origin: http://127.0.0.1:8080\r\n") << false;
    // Browsers send "null" for a page whose origin is opaque, such as a sandboxed frame. It must
    // count as foreign, not as a missing header, which would be let through.
    QTest::newRow("a page without an origin")
        << QString("127.0.0.1") << QByteArray("HERE") << QByteArray("Origin: null\r\n") << false;
    QTest::newRow("the same address over https") << QString("127.0.0.1") << QByteArray("HERE")
                                                 << QByteArray("Origin: https://HERE\r\n") << false;
    // With neither Origin nor Referer the Host alone decides, so an unknown one is refused even
    // where an imaging program would be accepted.
    QTest::newRow("a foreign Host")
        << QString("127.0.0.1") << QByteArray("evil.example:PORT") << QByteArray() << false;
    // Origin and Host agree with each other here, so comparing the two would not be enough: the
    // Host must also be one of the server's own names.
    QTest::newRow("a foreign Host with its own page")
        << QString("127.0.0.1") << QByteArray("evil.example:PORT")
        << QByteArray("Origin: http://evil.example:PORT\r\n") << false;
    QTest::newRow("IPv6: the server's own page")
        << QString("::1") << QByteArray("HERE") << QByteArray("Origin: http://HERE\r\n") << true;
    // "0:0:0:0:0:0:0:1" and "::1" are one address in two spellings, so a comparison of the text
    // would wrongly refuse this row.
    QTest::newRow("IPv6: the address written out")
        << QString("::1") << QByteArray("[0:0:0:0:0:0:0:1]:PORT")
        << QByteArray("Origin: http://[::1]:PORT\r\n") << true;
    QTest::newRow("IPv6: another address's page")
        << QString("::1") << QByteArray("HERE") << QByteArray("Origin: http://[::2]:PORT\r\n")
        << false;
    QTest::newRow("IPv6: not this computer's address")
        << QString("::1") << QByteArray("[2001:db8::1]:PORT") << QByteArray() << false;
}

// A refused move never reaches the wheel: the next allowed move is the first it is asked.
void TestSetup::changesOnlyFromWhereTheyBelong() {
    QFETCH(QString, listen);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, headers);
    QFETCH(bool, moves);
    SetupBench b({}, QHostAddress(listen));
    b.connectWheel();
    // Takes its text by value because replace() edits in place. NAME is filled in last, so that a
    // computer name which happens to contain HERE or PORT is left alone.
    const auto fill = [&b](QByteArray text) {
        return text.replace("HERE", b.here())
            .replace("PORT", QByteArray::number(b.web.httpPort()))
            .replace("NAME", QSysInfo::machineHostName().toLatin1());
    };
    // Taken after connecting, so that mid(before) below skips whatever connecting asked of the
    // wheel.
    const qsizetype before = b.wheel.intents().size();
    const RawReply r = send(b, request("PUT", "/api/v1/filterwheel/0/position", fill(host),
                                       fill(headers), "Position=2"));
    QCOMPARE(r.status, moves ? 200 : 403);
    // That something did not happen cannot be waited for, so an allowed move is sent after the
    // refused one to give the wait an end.
    if (!moves) {
        QVERIFY2(r.body.startsWith("The request "), r.body.constData());
        const QByteArray next =
            request("PUT", "/api/v1/filterwheel/0/position", b.here(), {}, "Position=4");
        QCOMPARE(send(b, next).status, 200);
    }
    // Reads the log afresh on each call, as QTRY_VERIFY below needs.
    const auto movesHeard = [&] {
        return b.wheel.intents().mid(before).filter(QStringLiteral("goTo"));
    };
    // Polls with the event loop running, since the reply by itself does not show that the wheel
    // has been asked yet.
    QTRY_VERIFY(!movesHeard().isEmpty());
    // Positions count from 0 over HTTP and from 1 in the wheel's log: Position=2 becomes "goTo 3"
    // and Position=4 becomes "goTo 5". Had the refused move slipped through, "goTo 3" would come
    // first.
    QCOMPARE(movesHeard().first(), moves ? QStringLiteral("goTo 3") : QStringLiteral("goTo 5"));
}

void TestSetup::aFormFromAnotherSiteChangesNothing() {
    SetupBench b;
    const RawReply r =
        send(b, request("POST", DevicePage, b.here(), "Origin: http://evil.example\r\n",
                        offsetsForm("A", {"1", "2", "3", "4", "5"})));
    // The status ties the refusal to the Origin header; a form with bad contents gets 400 instead.
    QCOMPARE(r.status, 403);
    // The wheel was never connected in this test, so the whole log has to be empty, not just its
    // end.
    QCOMPARE(b.wheel.intents(), QStringList());
}

void TestSetup::pagesAnswerInAnyCase_data() {
    // "holds" is a fragment that the page must contain, enough to tell that the right page came
    // back.
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("holds");
    QTest::newRow("the server") << QByteArray("/setup") << QByteArray("href=\"" + DevicePage);
    QTest::newRow("the server's other devices")
        << QByteArray("/setup") << QByteArray("<dd>INDI at 127.0.0.1:7624</dd>");
    QTest::newRow("the device") << DevicePage << QByteArray("name=\"offset3\"");
    // Setup paths are matched in any case, whereas the same spelling in a path under /api is a
    // 404.
    QTest::newRow("the device in capitals")
        << QByteArray("/SETUP/V1/FILTERWHEEL/0/SETUP") << QByteArray("name=\"name3\"");
}

// Even while the wheel is not connected, and nothing on it can be changed.
void TestSetup::pagesAnswerInAnyCase() {
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, holds);
    SetupBench b;
    const RawReply r = send(b, request("GET", path, b.here()));
    QCOMPARE(r.status, 200);
    QVERIFY2(r.head.contains("Content-Type: text/html; charset=utf-8"), r.head.constData());
    QVERIFY(r.head.contains("Content-Security-Policy: default-src 'none';"));
    // frame-ancestors does not fall back to default-src, so it has to be sent by name to keep
    // other sites from framing the page.
    QVERIFY(r.head.contains("frame-ancestors 'none'"));
    QVERIFY2(r.body.contains(holds), r.body.constData());
    // Showing a page asks nothing of the wheel.
    QCOMPARE(b.wheel.intents(), QStringList());
}

void TestSetup::badOffsetsChangeNothing_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("above the highest") << "100001";
    QTest::newRow("below the lowest") << "-100001";
    // Does not fit in 32 bits, so it must be refused rather than wrapped round to some smaller
    // offset.
    QTest::newRow("far above") << "99999999999";
    QTest::newRow("not a number") << "abc";
    // Just whole numbers in plain digits are taken: "1e3" is not read as 1000, nor the empty field
    // after it as 0.
    QTest::newRow("a fraction") << "1.5";
    QTest::newRow("an exponent") << "1e3";
    QTest::newRow("empty") << "";
}

void TestSetup::badOffsetsChangeNothing() {
    QFETCH(QString, typed);
    SetupBench b;
    b.connectWheel();
    // Known offsets to begin with. The four good values in the form all differ from them, so a
    // form applied in part would show, for instance as 10 and 20 in the first two places.
    b.wheel.setOffsets(QStringLiteral("A"), {1, 2, 3, 4, 5});
    const RawReply r = send(b, request("POST", DevicePage, b.here(), {},
                                       offsetsForm("A", {"10", "20", typed, "40", "50"})));
    QCOMPARE(r.status, 400);
    const QByteArray line = outcomeLine(r.body);
    // Filters count from 1 in messages; the bad value is the third in the form.
    QVERIFY2(line.contains("Nothing was changed: the offset of filter 3"), line.constData());
    QCOMPARE(b.offsetsStored(), QStringList());
    // The second half of the proof: the offsets that can be read back are the old ones, in
    // addition to none having been sent to be stored.
    QCOMPARE(b.focusOffsets(), QJsonValue(QJsonArray{1, 2, 3, 4, 5}));
}

void TestSetup::namesRefused_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("said");
    // In the first three rows the second name is the bad one and the others are good, so a single
    // bad name must stop the whole form.
    const QString cannot = QStringLiteral("Nothing was changed: the name of filter 2 cannot be "
                                          "stored");
    // If this name were passed on as it is, the part after the line end would stand as a line of
    // its own.
    QTest::newRow("a line end") << QStringList{"CLEAR", "RED\r\nWGOTO4", "GREEN", "BLUE", "DARK"}
                                << cannot;
    QTest::newRow("a control character")
        << QStringList{"CLEAR", QStringLiteral("RED") + QChar(0x1b), "GREEN", "BLUE", "DARK"}
        << cannot;
    QTest::newRow("outside the wheel's character set")
        << QStringList{"CLEAR", QStringLiteral("H\u03B1"), "GREEN", "BLUE", "DARK"} << cannot;
    // The first missing name is the one reported: with one name sent that is filter 2, with four
    // sent it is filter 5.
    QTest::newRow("only the first name")
        << QStringList{"A"} << "Nothing was changed: the form lacks the name of filter 2.";
    QTest::newRow("the last name missing") << QStringList{"A", "B", "C", "D"}
                                           << "Nothing was changed: the form lacks the name of "
                                              "filter 5.";
}

// Nothing reaches the wheel: the names are not asked to be stored.
void TestSetup::namesRefused() {
    QFETCH(QStringList, names);
    QFETCH(QString, said);
    SetupBench b;
    b.connectWheel();
    // Connecting may fill the log, so what follows is measured from here.
    const qsizetype before = b.wheel.intents().size();
    const RawReply r = send(b, request("POST", DevicePage, b.here(), {}, namesForm(names)));
    QCOMPARE(r.status, 400);
    QVERIFY2(outcomeLine(r.body).contains(said.toUtf8()), r.body.constData());
    // Stricter than looking for a request to store names: nothing whatever may be added to the
    // log.
    QCOMPARE(b.wheel.intents().mid(before), QStringList());
    // Index 1 is filter 2, which keeps the name it had before the form was sent.
    QCOMPARE(b.wheel.state().names[1], QStringLiteral("FILTER 2"));
}

void TestSetup::pagesReadOnlyUnderThisServersNames_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("status");
    QTest::newRow("the device page under a web site's name")
        << DevicePage << QByteArray("rebind.example:PORT") << 403;
    // A Host without a port is judged by its name just the same.
    QTest::newRow("the server page under a web site's name")
        << QByteArray("/setup") << QByteArray("rebind.example") << 403;
    QTest::newRow("the device page under a name the settings add")
        << DevicePage << QByteArray("observatory.example:PORT") << 200;
    QTest::newRow("the device page under this computer's name")
        << DevicePage << QByteArray("NAME:PORT") << 200;
    QTest::newRow("the device page under the listen address")
        << DevicePage << QByteArray("HERE") << 200;
}

// DNS rebinding: a page of a web site whose name now points at this computer would read the
// device path, the host name and the names. The refusal says how to let a name in.
void TestSetup::pagesReadOnlyUnderThisServersNames() {
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, host);
    QFETCH(int, status);
    SetupBench b;
    // QFETCH made a local copy, so filling in the placeholders leaves the table's row as it was.
    host.replace("HERE", b.here())
        .replace("PORT", QByteArray::number(b.web.httpPort()))
        .replace("NAME", QSysInfo::machineHostName().toLatin1());
    const RawReply r = send(b, request("GET", path, host));
    QCOMPARE(r.status, status);
    // What follows concerns the text of a refusal, which the accepted rows do not have.
    if (status == 200)
        return;
    // The refusal itself must not give away what the page would have shown: neither the device
    // path nor a filter's name.
    QVERIFY(!r.body.contains(b.wheel.state().device.toUtf8()));
    QVERIFY(!r.body.contains("FILTER 1"));
    // The suggested setting names the host without the port that one of the rows sends, because an
    // entry with a port is rejected, as the "dome:11111" row of hostNames_data() shows.
    QVERIFY2(r.body.contains("host-names=rebind.example under [alpaca]"), r.body.constData());
}

void TestSetup::hostNames_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("problems");
    QTest::newRow("one name") << QStringLiteral("observatory.example")
                              << QStringList{"observatory.example"} << 0;
    // Blanks around a name are dropped, the order is kept, and a written-out IP address is
    // accepted as a name.
    QTest::newRow("a list, blanks around its names")
        << QStringLiteral("observatory.example, dome ,192.168.1.20")
        << QStringList{"observatory.example", "dome", "192.168.1.20"} << 0;
    // One bad entry costs one message and leaves its neighbours in force.
    QTest::newRow("a name that is none, the rest kept")
        << QStringLiteral("dome, evil/../x, lab") << QStringList{"dome", "lab"} << 1;
    QTest::newRow("a port with the name") << QStringLiteral("dome:11111") << QStringList() << 1;
}

// The names besides its own by which clients reach this computer, as [alpaca] host-names= gives
// them; what is no host name is reported and left out, not let in.
void TestSetup::hostNames() {
    QFETCH(QString, line);
    QFETCH(QStringList, names);
    QFETCH(int, problems);
    // Filled in by hand as if read from a settings file, so neither a file nor a server is needed.
    frontend::Hosting hosting;
    hosting.section = QStringLiteral("alpaca");
    hosting.settingsPath = QStringLiteral("dome.ini");
    hosting.settings = {{QStringLiteral("listen"), QStringLiteral("11111")},
                        {QStringLiteral("host-names"), line}};
    QStringList said;
    // The call that returns the names also adds the messages to "said", so it has to come before
    // they are counted.
    QCOMPARE(alpaca::hostNames(hosting, &said), names);
    QCOMPARE(said.size(), problems);
    // Each message leads with the file, section and key, so that a user can find the entry to
    // correct.
    for (const QString& problem : said)
        QVERIFY2(problem.startsWith(QStringLiteral("dome.ini: [alpaca] host-names: '")),
                 qPrintable(problem));
}

// Names are eight characters of anything the wheel holds: the page shows them as text.
void TestSetup::whatTheWheelHoldsIsShownAsText() {
    // Each name is padded with blanks to eight characters; the page drops the padding. The names
    // try a tag, a quote that would end an attribute, text that is already escaped, the end of the
    // list, and "%1%2", which would be replaced if the page were filled in with QString::arg after
    // the name was in it.
    SetupBench b({"<script>", "\"><b>x  ", "a&amp;b ", "</ol>   ", "%1%2'   "});
    b.connectWheel();
    const RawReply r = send(b, request("GET", DevicePage, b.here()));
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body.count("<script"), 1); // the page's own
    QCOMPARE(r.body.count("<b>"), 0);
    // The list is closed once, by the page; a second one would have come from the fourth name.
    QCOMPARE(r.body.count("</ol>"), 1);
    // "a&amp;b" must come out as "a&amp;amp;b", or a browser would show it as "a&b". The last
    // fragment is the second name inside an input's value, where an unescaped quote would end the
    // attribute early.
    for (const char* shown :
         {"<li>&lt;script&gt;</li>", "<li>&quot;&gt;&lt;b&gt;x</li>", "<li>a&amp;amp;b</li>",
          "<li>&lt;/ol&gt;</li>", "<li>%1%2'</li>", "value=\"&quot;&gt;&lt;b&gt;x\""})
        QVERIFY2(r.body.contains(shown), shown);
}

VEK_TEST(TestSetup)
#include "tst_setup.moc"
