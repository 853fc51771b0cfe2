/*
 * Writes raw HTTP requests byte by byte, sends them to a server running in the test's own process,
 * and compares the replies with what reached the simulated wheel or the offsets file. Tests that
 * need a server build their own SetupBench, which picks a free port, so no state passes from one
 * test or data row to the next. A typical test connects the wheel, composes a form body, passes it
 * through request() and send(), then reads the status and the outcome paragraph of the page.
 * Checks on commands look at the list the panel has heard, often from a size noted beforehand.
 */
#include "AlpacaClient.h"
#include "Bench.h"
#include "HeardSoFar.h"
#include "TestMain.h"
#include "alpaca/AlpacaServer.h"
#include "alpaca/FilterWheelDevice.h"
#include "alpaca/HostNames.h"
#include "keeping/FocusOffsets.h"
#include "webhost/WebHost.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTcpSocket>
#include <QTemporaryDir>

// The setup pages and the checks on where a change comes from, over HTTP on the loopback
// address with every header as the test writes it; the effects as an Alpaca client, the
// wheel simulator and the offsets file see them.
class TestSetup : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs these slots by name: one ending in _data fills the table, and the slot of the
    // same name without the suffix runs once for each row. The two names must therefore change
    // together.
    void changesOnlyFromWhereTheyBelong_data();
    void changesOnlyFromWhereTheyBelong();
    void aFormFromAnotherSiteChangesNothing();
    void pagesAnswerInAnyCase_data();
    void pagesAnswerInAnyCase();
    void offsetsServedForTheWheelInPlace();
    void badOffsetsChangeNothing_data();
    void badOffsetsChangeNothing();
    void namesStoredOnTheWheel();
    void namesRefused_data();
    void namesRefused();
    void theAnswerToAStoreShowsWhatTheWheelHolds();
    void aStoreFromAPageThatShowedOtherNamesIsRefused_data();
    void aStoreFromAPageThatShowedOtherNamesIsRefused();
    void pagesReadOnlyUnderThisServersNames_data();
    void pagesReadOnlyUnderThisServersNames();
    void hostNames_data();
    void hostNames();
    void whatTheWheelHoldsIsShownAsText();
};

namespace {

// Stays at status 0 with empty parts until send() fills it, so a server that gives no answer fails
// the status comparison and is not mistaken for a refusal.
struct RawReply {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// Path, host and extra headers go in exactly as given, which lets a row claim a Host or Origin of
// its choice. Each extra header must bring its own \r\n, because Content-Length follows directly.
// Connection: close matters to send(), which takes the closing of the connection as the end of the
// answer.
QByteArray request(const QByteArray& method, const QByteArray& path, const QByteArray& host,
                   const QByteArray& headers = {}, const QByteArray& body = {}) {
    return method + ' ' + path + " HTTP/1.1\r\nHost: " + host +
           "\r\nConnection: close\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
           headers + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Declared ahead because connectWheel() inside the struct calls send(), while send() needs the
// complete struct for its address and port.
struct SetupBench;
RawReply send(const SetupBench& b, const QByteArray& request);

// The panel, the wheel simulator, an offsets file of the test's own and the server.
struct SetupBench {
    // Members are built in the order they are declared and destroyed in reverse, and that order
    // counts here: the directory must exist before panel and offsets take paths inside it, and it
    // is removed only after everything that uses them is gone.
    QTemporaryDir dir;
    Bench panel;
    // Refers to the face owned by panel, so panel has to stay declared above it; device is then
    // built on this same wheel, and storeNames() called on it acts beside the server, as another
    // client would.
    FilterWheel& wheel;
    // The offsets file as another program that shares it reads and writes it.
    FocusOffsets offsets;
    FilterWheelDevice device;
    WebHost web;
    AlpacaServer server;
    std::unique_ptr<AlpacaClient> client;

    // The address the server listens on; here() and send() both use it, so the Host header and the
    // actual connection agree unless a test passes another host.
    QHostAddress listen;

    // Port 0 asks the system for any free port, so benches do not collide with each other or with
    // a running server. The port is known only once start() has succeeded, and httpPort() reports
    // it.
    explicit SetupBench(WheelOptions options = {},
                        const QHostAddress& address = QHostAddress(QHostAddress::LocalHost))
        : panel(std::move(options), false, {},
                WheelStack::Files{dir.filePath(QStringLiteral("wheel.offsets.json")), QString()}),
          wheel(panel.face()), offsets(dir.filePath(QStringLiteral("wheel.offsets.json"))),
          device(wheel), server(device, web, panel.pty.slavePath()), listen(address) {
        wheel.setServed(true);
        QString error;
        // Both texts are for the server page; the first is what the row on the server's other
        // devices looks for.
        server.setSetup({QStringLiteral("INDI at 127.0.0.1:7624")},
                        QStringLiteral("Port 1 is the simulator, mapped by the test."));
        // The one extra name the server answers to. Rows using observatory.example expect to be
        // let in, while evil.example and rebind.example are left out on purpose.
        web.setHostNames({QStringLiteral("observatory.example")}, QStringLiteral("alpaca"));
        // A failed start only warns here, since a constructor cannot end the test; the checks that
        // follow then fail on their status.
        if (!web.start({listen, 0}, &error, 0))
            qWarning("the Alpaca server did not start: %s", qPrintable(error));
        // Made after the start because it takes the port, which does not exist earlier.
        client = std::make_unique<AlpacaClient>(web.httpPort());
    }

    QByteArray here() const {
        const QByteArray address = listen.toString().toLatin1();
        return (listen.protocol() == QAbstractSocket::IPv6Protocol ? '[' + address + ']'
                                                                   : address) +
               ':' + QByteArray::number(web.httpPort());
    }

    // Over the server's own address, which may be an IPv6 one.
    void connectWheel() {
        // The PUT only begins the connection. The property "connecting" is then polled until it
        // reads false, for at most ten seconds, so that later requests do not meet a
        // half-connected wheel.
        QCOMPARE(send(*this, request("PUT", "/api/v1/filterwheel/0/connect", here())).status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(
            send(*this, request("GET", "/api/v1/filterwheel/0/connecting", here()))
                .body.contains("\"Value\":false"),
            10000);
    }
    // The client is given a port and no address, unlike send(), so the tests that call this keep
    // the bench's default listen address.
    QJsonValue focusOffsets() { return client->get(QStringLiteral("focusoffsets")).value(); }
    // A file that does not exist reads as empty bytes, so a comparison of before and after means
    // something only once offsets have been stored.
    QByteArray offsetsFile() const {
        QFile file(offsets.path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// One request, written as it stands, on a connection of its own; the event loop runs while
// the answer comes, so that the server in this process can give it.
RawReply send(const SetupBench& b, const QByteArray& request) {
    // The request may be written before the connection stands: the socket keeps the bytes and
    // sends them once it is connected.
    QTcpSocket socket;
    socket.connectToHost(b.listen, b.web.httpPort());
    QByteArray received;
    socket.write(request);
    const bool closed = QTest::qWaitFor(
        [&] {
            // Reads on every turn of the wait and stops when the socket is unconnected, which
            // happens when the server closes after its answer, or when no connection could be
            // made.
            received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        10000);
    // Running out of time is not a failure by itself; what has arrived is still parsed, and the
    // caller's checks decide.
    if (!closed)
        qWarning("the server did not end its answer: %s", received.constData());
    // Picks up whatever arrived after the last read inside the wait.
    received += socket.readAll();
    RawReply reply;
    // The first empty line separates head from body. Without the test for a negative position, a
    // reply lacking that line would have its own header text from the fourth byte on returned as a
    // body.
    const qsizetype end = received.indexOf("\r\n\r\n");
    reply.head = received.left(end);
    reply.body = end < 0 ? QByteArray() : received.mid(end + 4);
    // In "HTTP/1.1 200 OK" the version and its blank take nine characters, so the three digits
    // start at index 9. Anything too short or not numeric becomes 0.
    reply.status = received.mid(9, 3).toInt();
    return reply;
}

// Serves GET for the page and POST for both of its forms; the field "change" tells the server
// whether offsets or names are meant.
const QByteArray DevicePage = "/setup/v1/filterwheel/0/setup";

// Fields count from 1, as filters do on the page: wheel A with "1" and "-2" gives
// change=offsets&wheel=A&offset1=1&offset2=-2. Encoding the values matters for "+7", which must
// travel as %2B7 because a bare plus stands for a blank in form data.
QByteArray offsetsForm(const QString& wheel, const QStringList& offsets) {
    QByteArray body = "change=offsets&wheel=" + wheel.toLatin1();
    for (int i = 0; i < offsets.size(); ++i)
        body += "&offset" + QByteArray::number(i + 1) + '=' + QUrl::toPercentEncoding(offsets[i]);
    return body;
}

// Sends as many fields as there are names, so a short list makes an incomplete form. It carries no
// "shown" fields, and the server accepts such a form; namesFormOf() is the one that adds them.
QByteArray namesForm(const QStringList& names) {
    QByteArray body = "change=names";
    for (int i = 0; i < names.size(); ++i)
        body += "&name" + QByteArray::number(i + 1) + '=' + QUrl::toPercentEncoding(names[i]);
    return body;
}

// The value a field of the page holds, as a browser reads it (markup's escapes undone).
QString fieldValue(const QByteArray& page, const QString& name) {
    // Since [^>]* cannot pass the end of a tag, name and value come from the same element, and the
    // value ends at the first bare quote because quotes inside it are escaped. The name is put
    // into the pattern as it is, so it must hold no special characters. A field that is not found
    // gives an empty string.
    const QRegularExpression field(QStringLiteral("name=\"%1\"[^>]*value=\"([^\"]*)\"").arg(name));
    const QString value = field.match(QString::fromUtf8(page)).captured(1);
    QString text = value;
    // The ampersand has to come last. A page showing the text &lt; writes &amp;lt;, which must
    // become &lt; and stop there; undoing &amp; first would turn it into a bare < in the next
    // step.
    return text.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}

// The rename form of a page as a browser sends it, with the names typed over those it shows.
QByteArray namesFormOf(const QByteArray& page, const QMap<int, QString>& typed) {
    // Keys of typed are filter numbers from 1, and a filter not in the map keeps the name the page
    // shows. The "shown" fields go back unchanged, which is how the server can tell that the page
    // is out of date: typing h-alpha over filter 2 sends name2=h-alpha together with
    // shown2=FILTER%202.
    QByteArray body = "change=names";
    for (int i = 1; i <= 5; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QString name = typed.value(i, fieldValue(page, "name" + QString::number(i)));
        body += "&name" + n + '=' + QUrl::toPercentEncoding(name);
        body += "&shown" + n + '=' +
                QUrl::toPercentEncoding(fieldValue(page, "shown" + QString::number(i)));
    }
    return body;
}

// Includes the opening tag, so a test can check its class as well as its words, but not the
// closing one. A page without an outcome gives an empty array.
QByteArray outcomeLine(const QByteArray& page) {
    const qsizetype start = page.indexOf("<p id=\"outcome\"");
    return start < 0 ? QByteArray() : page.mid(start, page.indexOf("</p>", start) - start);
}

} // namespace

void TestSetup::changesOnlyFromWhereTheyBelong_data() {
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<bool>("moves");
    // HERE stands for the server's address and port.
    QTest::newRow("an imaging program: neither Origin nor Referer")
        << QString("127.0.0.1") << QByteArray("HERE") << QByteArray() << true;
    QTest::newRow("the server's own page") << QString("127.0.0.1") << QByteArray("HERE")
                                           << QByteArray("Origin: http://HERE\r\n") << true;
    QTest::newRow("the server's own page, by Referer")
        << QString("127.0.0.1") << QByteArray("HERE")
        << QByteArray("Referer: http://HERE/setup\r\n") << true;
    QTest::newRow("addressed as localhost")
        << QString("127.0.0.1") << QByteArray("localhost:PORT")
        << QByteArray("Origin: http://localhost:PORT\r\n") << true;
    QTest::newRow("addressed by this computer's name")
        << QString("127.0.0.1") << QByteArray("NAME:PORT") << QByteArray() << true;
    // The capitals differ from the name set on the bench and from the Origin beside them, so this
    // passes only if names are compared without regard to case.
    QTest::newRow("addressed by a name the settings add")
        << QString("127.0.0.1") << QByteArray("Observatory.Example:PORT")
        << QByteArray("Origin: http://observatory.example:PORT\r\n") << true;
    QTest::newRow("another site") << QString("127.0.0.1") << QByteArray("HERE")
                                  << QByteArray("Origin: http://evil.example\r\n") << false;
    QTest::newRow("another site, by Referer")
        << QString("127.0.0.1") << QByteArray("HERE")
        << QByteArray("Referer: http://evil.example/page\r\n") << false;
    // The address is right and only the port differs: another service on the same machine counts
    // as another site.
    QTest::newRow("another port of this computer")
        << QString("127.0.0.1") << QByteArray("HERE")
        << QByteArray("Origin: http://127.0.0.1:8080\r\n") << false;
    // Browsers send the word null for pages with no origin of their own, such as sandboxed frames.
    // It must not be treated like a missing Origin, which is allowed.
    QTest::newRow("a page without an origin")
        << QString("127.0.0.1") << QByteArray("HERE") << QByteArray("Origin: null\r\n") << false;
    // Scheme, address and port together make an origin, so the same host and port under https is
    // refused.
    QTest::newRow("the same address over https") << QString("127.0.0.1") << QByteArray("HERE")
                                                 << QByteArray("Origin: https://HERE\r\n") << false;
    QTest::newRow("a foreign Host")
        << QString("127.0.0.1") << QByteArray("evil.example:PORT") << QByteArray() << false;
    // Host and Origin agree with each other here, so comparing the two is not enough; the Host
    // must also be one of the server's own names.
    QTest::newRow("a foreign Host with its own page")
        << QString("127.0.0.1") << QByteArray("evil.example:PORT")
        << QByteArray("Origin: http://evil.example:PORT\r\n") << false;
    QTest::newRow("IPv6: the server's own page")
        << QString("::1") << QByteArray("HERE") << QByteArray("Origin: http://HERE\r\n") << true;
    // The written-out form and ::1 are the same address, so they must be compared as addresses and
    // not as text.
    QTest::newRow("IPv6: the address written out")
        << QString("::1") << QByteArray("[0:0:0:0:0:0:0:1]:PORT")
        << QByteArray("Origin: http://[::1]:PORT\r\n") << true;
    QTest::newRow("IPv6: another address's page")
        << QString("::1") << QByteArray("HERE") << QByteArray("Origin: http://[::2]:PORT\r\n")
        << false;
    // With neither Origin nor Referer sent, the Host alone has to cause the refusal.
    QTest::newRow("IPv6: not this computer's address")
        << QString("::1") << QByteArray("[2001:db8::1]:PORT") << QByteArray() << false;
}

// A refused move never reaches the line: the next allowed move is the first the wheel hears.
void TestSetup::changesOnlyFromWhereTheyBelong() {
    QFETCH(QString, listen);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, headers);
    QFETCH(bool, moves);
    SetupBench b({}, QHostAddress(listen));
    b.connectWheel();
    // Takes a copy because replace() changes the text in place. NAME is filled in last, so that a
    // machine name which happens to contain PORT is not altered.
    const auto fill = [&b](QByteArray text) {
        return text.replace("HERE", b.here())
            .replace("PORT", QByteArray::number(b.web.httpPort()))
            .replace("NAME", QSysInfo::machineHostName().toLatin1());
    };
    // Connecting already sends commands to the wheel; the size taken here leaves them out of the
    // search below.
    const qsizetype before = b.panel.heard().size();
    const RawReply r = send(b, request("PUT", "/api/v1/filterwheel/0/position", fill(host),
                                       fill(headers), "Position=2"));
    QCOMPARE(r.status, moves ? 200 : 403);
    if (!moves) {
        QVERIFY2(r.body.startsWith("The request "), r.body.constData());
        // Goes to a different position under the server's own address, so the two moves can be
        // told apart. Alpaca counts positions from 0 and the wheel from 1: the row's Position=2
        // would be heard as WGOTO3, this one as WGOTO5.
        const QByteArray next =
            request("PUT", "/api/v1/filterwheel/0/position", b.here(), {}, "Position=4");
        QCOMPARE(send(b, next).status, 200);
    }
    const auto movesHeard = [&] {
        return b.panel.heard().mid(before).filter(QStringLiteral("WGOTO"));
    };
    // Waits, because the HTTP answer does not prove that the simulator has already read the
    // command.
    QTRY_VERIFY(!movesHeard().isEmpty());
    QCOMPARE(movesHeard().first(), moves ? QStringLiteral("WGOTO3") : QStringLiteral("WGOTO5"));
}

void TestSetup::aFormFromAnotherSiteChangesNothing() {
    SetupBench b;
    // The form itself is well formed and every offset is within range, which leaves the foreign
    // Origin as the reason for the 403. The bench's directory starts without an offsets file, so
    // finding one afterwards would mean something was stored.
    const RawReply r =
        send(b, request("POST", DevicePage, b.here(), "Origin: http://evil.example\r\n",
                        offsetsForm("A", {"1", "2", "3", "4", "5"})));
    QCOMPARE(r.status, 403);
    QVERIFY(!QFile::exists(b.offsets.path()));
}

void TestSetup::pagesAnswerInAnyCase_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("holds");
    // Each row looks for text that tells the pages apart: the server page links to the device
    // page, and the device page has the numbered fields.
    QTest::newRow("the server") << QByteArray("/setup") << QByteArray("href=\"" + DevicePage);
    QTest::newRow("the server's other devices")
        << QByteArray("/setup") << QByteArray("<dd>INDI at 127.0.0.1:7624</dd>");
    QTest::newRow("the device") << DevicePage << QByteArray("name=\"offset3\"");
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
    // The policy blocks every kind of content it does not expressly allow, and frame-ancestors
    // keeps other sites from showing the page inside a frame, where a user could be led to click
    // on it unawares.
    QVERIFY(r.head.contains("Content-Security-Policy: default-src 'none';"));
    QVERIFY(r.head.contains("frame-ancestors 'none'"));
    QVERIFY2(r.body.contains(holds), r.body.constData());
    // Showing a page must send nothing to the wheel.
    QVERIFY(b.panel.heard().isEmpty());
}

// The wheel says it is wheel C when it connects: FocusOffsets is wheel C's, another wheel's
// offsets stay apart, and both are in the file.
void TestSetup::offsetsServedForTheWheelInPlace() {
    WheelOptions options;
    options.identity = QChar(u'C');
    SetupBench b(options);
    b.connectWheel();
    // A wheel with nothing in the file is served five zeros, not an error.
    QCOMPARE(b.focusOffsets(), QJsonValue(QJsonArray{0, 0, 0, 0, 0}));
    // Wheel A goes first, so its nines would show up in the served offsets if the two wheels were
    // mixed. The values for C cover a sign of either kind and both limits, 100000 and -100000,
    // which are themselves allowed.
    for (const auto& [wheel, offsets] :
         {std::pair{"A", QStringList{"9", "9", "9", "9", "9"}},
          std::pair{"C", QStringList{"120", "-40", "+7", "100000", "-100000"}}}) {
        const RawReply r =
            send(b, request("POST", DevicePage, b.here(), {}, offsetsForm(wheel, offsets)));
        QCOMPARE(r.status, 200);
        QVERIFY2(outcomeLine(r.body).contains("class=\"done\""), r.body.constData());
    }
    QCOMPARE(b.focusOffsets(), QJsonValue(QJsonArray{120, -40, 7, 100000, -100000}));
    // A new object knows only the path, so what it returns was read from the file.
    QCOMPARE(FocusOffsets(b.offsets.path()).of(QStringLiteral("A")),
             (FocusOffsets::Set{9, 9, 9, 9, 9}));
}

void TestSetup::badOffsetsChangeNothing_data() {
    QTest::addColumn<QString>("typed");
    // One step beyond each limit, to pin the range exactly.
    QTest::newRow("above the highest") << "100001";
    QTest::newRow("below the lowest") << "-100001";
    // Does not fit into 32 bits, so a conversion that wrapped around could otherwise land within
    // the range.
    QTest::newRow("far above") << "99999999999";
    QTest::newRow("not a number") << "abc";
    QTest::newRow("a fraction") << "1.5";
    // Would read as 1000 if parsed as a floating-point number; only plain whole numbers count.
    QTest::newRow("an exponent") << "1e3";
    // An empty field is refused, and taken neither for 0 nor for "leave as it is".
    QTest::newRow("empty") << "";
}

void TestSetup::badOffsetsChangeNothing() {
    QFETCH(QString, typed);
    SetupBench b;
    b.connectWheel();
    // Offsets different from those in the form give a baseline. The form is valid except for
    // filter 3, so storing its good values one by one would turn 1 and 2 into 10 and 20.
    QVERIFY(b.offsets.store(QStringLiteral("A"), {1, 2, 3, 4, 5}).ok());
    const QByteArray before = b.offsetsFile();
    const RawReply r = send(b, request("POST", DevicePage, b.here(), {},
                                       offsetsForm("A", {"10", "20", typed, "40", "50"})));
    QCOMPARE(r.status, 400);
    const QByteArray line = outcomeLine(r.body);
    QVERIFY2(line.contains("Nothing was changed: the offset of filter 3"), line.constData());
    // The file is compared byte for byte, so even rewriting it with the same values in another
    // layout would fail.
    QCOMPARE(b.offsetsFile(), before);
    QCOMPARE(b.focusOffsets(), QJsonValue(QJsonArray{1, 2, 3, 4, 5}));
}

// As Send Filter Data stores them: capitals letter by letter, cut to eight, the load command
// of the wheel's identity, the home move; the page answers once the names are read back, and
// names what the wheel holds.
void TestSetup::namesStoredOnTheWheel() {
    SetupBench b;
    // Each name tries one rule: "clear" is padded to eight, the sharp s stays one letter where
    // full capitalisation would make SS, an empty name is allowed, the brackets need escaping on
    // the page, and the nine letters of "luminance" lose the last.
    const QByteArray form = namesForm({"clear", "\u00DFeta", "", "<oiii>", "luminance"});
    // The same form is sent before and after connecting. The first attempt must end in 409 with
    // the wheel hearing nothing, so the store checked below can only come from the second.
    RawReply r = send(b, request("POST", DevicePage, b.here(), {}, form));
    QCOMPARE(r.status, 409);
    QVERIFY2(outcomeLine(r.body).contains("not connected"), r.body.constData());
    QVERIFY(b.panel.heard().isEmpty());
    b.connectWheel();
    r = send(b, request("POST", DevicePage, b.here(), {}, form));
    QCOMPARE(r.status, 200);
    // The page drops the padding, which is why the empty third name leaves nothing between its two
    // commas.
    QVERIFY2(outcomeLine(r.body).contains("Names stored on the wheel and read back: CLEAR, "
                                          "\u00DFETA, , &lt;OIII&gt;, LUMINANC."),
             outcomeLine(r.body).constData());
    const protocol::FilterNames stored{"CLEAR   ", "\u00DFETA    ", "        ", "<OIII>  ",
                                       "LUMINANC"};
    QCOMPARE(b.panel.wheel->names(), stored);
    QVERIFY(b.panel.heard().contains(QStringLiteral("WLOADA")));
}

void TestSetup::namesRefused_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("said");
    const QString cannot = QStringLiteral("Nothing was changed: the name of filter 2 cannot be "
                                          "stored");
    // Text after a line end could reach the wheel as a command of its own, here a move, so the
    // whole form is refused and the name is not merely shortened.
    QTest::newRow("a line end") << QStringList{"CLEAR", "RED\r\nWGOTO4", "GREEN", "BLUE", "DARK"}
                                << cannot;
    QTest::newRow("a control character")
        << QStringList{"CLEAR", QStringLiteral("RED") + QChar(0x1b), "GREEN", "BLUE", "DARK"}
        << cannot;
    // A Greek alpha has no place in the wheel's set, while the sharp s of the test above does;
    // being outside ASCII is not the ground for refusal.
    QTest::newRow("outside the wheel's character set")
        << QStringList{"CLEAR", QStringLiteral("H\u03B1"), "GREEN", "BLUE", "DARK"} << cannot;
    // Filters 2 to 5 are all missing, and the message names the first of them.
    QTest::newRow("only the first name")
        << QStringList{"A"} << "Nothing was changed: the form lacks the name of filter 2.";
    QTest::newRow("the last name missing") << QStringList{"A", "B", "C", "D"}
                                           << "Nothing was changed: the form lacks the name of "
                                              "filter 5.";
}

// Nothing reaches the wheel: neither a load command nor a data message.
void TestSetup::namesRefused() {
    QFETCH(QStringList, names);
    QFETCH(QString, said);
    SetupBench b;
    b.connectWheel();
    const qsizetype before = b.panel.heard().size();
    const RawReply r = send(b, request("POST", DevicePage, b.here(), {}, namesForm(names)));
    QCOMPARE(r.status, 400);
    QVERIFY2(outcomeLine(r.body).contains(said.toUtf8()), r.body.constData());
    const QStringList heard = heardSoFar(b.panel.pty, *b.panel.wheel).mid(before);
    // The pattern matches commands that begin with WLOAD and messages that begin with an asterisk,
    // the two parts of a store.
    QCOMPARE(heard.filter(QRegularExpression(QStringLiteral("^(WLOAD|\\*)"))), QStringList());
    // Filter 2 is the one the bad rows try to rename. Its starting name is exactly eight
    // characters long, so no padding appears.
    QCOMPARE(b.panel.wheel->names()[1], QStringLiteral("FILTER 2"));
}

// The page that answers a store shows the names read back, in the form, in what it says it
// showed and in the focus offsets' labels; a second change from it keeps the first.
void TestSetup::theAnswerToAStoreShowsWhatTheWheelHolds() {
    SetupBench b;
    b.connectWheel();
    // The page is fetched first because the form needs both its current names and its "shown"
    // values.
    const RawReply shown = send(b, request("GET", DevicePage, b.here()));
    QCOMPARE(fieldValue(shown.body, "name2"), QStringLiteral("FILTER 2"));
    RawReply r = send(
        b, request("POST", DevicePage, b.here(), {}, namesFormOf(shown.body, {{2, "h-alpha"}})));
    QCOMPARE(r.status, 200);
    QVERIFY2(outcomeLine(r.body).contains("Names stored on the wheel and read back: FILTER 1, "
                                          "H-ALPHA, FILTER 3, FILTER 4, FILTER 5."),
             outcomeLine(r.body).constData());
    QCOMPARE(fieldValue(r.body, "name2"), QStringLiteral("H-ALPHA"));
    QCOMPARE(fieldValue(r.body, "shown2"), QStringLiteral("H-ALPHA"));
    QVERIFY2(r.body.contains("Offset of filter 2 (H-ALPHA)"), r.body.constData());
    // A WREAD heard after the load command means the names were asked of the wheel again, not
    // copied from the form into the answer.
    const QStringList heard = b.panel.heard();
    QVERIFY(heard.lastIndexOf(QStringLiteral("WREAD ")) > heard.indexOf(QStringLiteral("WLOADA")));

    // Built from the answer to the first store, not from the page fetched at the start. Its shown2
    // is already H-ALPHA and matches the wheel; the earlier page would still say FILTER 2 and be
    // refused.
    r = send(b, request("POST", DevicePage, b.here(), {}, namesFormOf(r.body, {{3, "oiii"}})));
    QCOMPARE(r.status, 200);
    QCOMPARE(b.panel.wheel->names()[1], QStringLiteral("H-ALPHA "));
    QCOMPARE(b.panel.wheel->names()[2], QStringLiteral("OIII    "));
    QCOMPARE(fieldValue(r.body, "name2"), QStringLiteral("H-ALPHA"));
    QCOMPARE(fieldValue(r.body, "name3"), QStringLiteral("OIII"));
}

void TestSetup::aStoreFromAPageThatShowedOtherNamesIsRefused_data() {
    QTest::addColumn<bool>("underWay"); // the store elsewhere has not ended when the form comes
    QTest::addColumn<QString>("said");
    // The expected text stops after filter 2, so the rest of the list is not pinned. The quotes
    // are escaped because the names are written into the page.
    QTest::newRow("names stored elsewhere since")
        << false
        << "Nothing was changed: the wheel's names were changed elsewhere since this page showed "
           "them (filter 1 is &quot;R&quot; now, filter 2 is &quot;G&quot; now";
    QTest::newRow("a store under way elsewhere")
        << true << "Nothing was changed: names are being stored on the wheel from elsewhere.";
}

// A page that showed the names before another client changed them puts none of them back: the
// store is refused as the offsets' is, and the page that answers shows the wheel's names.
void TestSetup::aStoreFromAPageThatShowedOtherNamesIsRefused() {
    QFETCH(bool, underWay);
    QFETCH(QString, said);
    WheelOptions slow;
    // A second is long enough for the form to arrive while the store is running; 20 ms lets the
    // store finish soon in the other row.
    slow.motionTime = underWay ? 1000ms : 20ms; // the store's home takes as long
    SetupBench b(slow);
    b.connectWheel();
    const RawReply shown = send(b, request("GET", DevicePage, b.here()));
    const QStringList elsewhere{"R", "G", "B", "L", "D"};
    // Goes straight to the shared wheel, past the web pages. It returns before the store has
    // ended, hence the wait below for the first row.
    QVERIFY(b.wheel.storeNames(elsewhere).ok());
    if (!underWay)
        QTRY_VERIFY_WITH_TIMEOUT(!b.wheel.state().storing, 10000);
    // Makes sure the row really tests its own case: if the slow store had already ended, the other
    // refusal would be given.
    QVERIFY(b.wheel.state().storing == underWay);

    // Only filter 5 was typed over, but the form carries the old names of the other four as well;
    // accepting it would put FILTER 1 back in place of R.
    const RawReply r =
        send(b, request("POST", DevicePage, b.here(), {}, namesFormOf(shown.body, {{5, "dark"}})));
    QCOMPARE(r.status, 409);
    QVERIFY2(outcomeLine(r.body).contains(said.toUtf8()), outcomeLine(r.body).constData());
    // The slow store must be over before the wheel's names can be compared.
    QTRY_VERIFY_WITH_TIMEOUT(!b.wheel.state().storing, 10000);
    const protocol::FilterNames held{"R       ", "G       ", "B       ", "L       ", "D       "};
    QCOMPARE(b.panel.wheel->names(), held);
    // The single load command belongs to the store made elsewhere; the refused form added none.
    QCOMPARE(b.panel.heard().filter(QStringLiteral("WLOAD")).size(), 1);
    // Checked only once the store has ended, since the names are still changing in the other row.
    if (!underWay)
        QCOMPARE(fieldValue(r.body, "name1"), QStringLiteral("R"));
}

void TestSetup::pagesReadOnlyUnderThisServersNames_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("status");
    QTest::newRow("the device page under a web site's name")
        << DevicePage << QByteArray("rebind.example:PORT") << 403;
    // Sent without a port, so a foreign name is refused in that form too.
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
    // Works on the test's own copy of the row's value, and again fills in the machine name last.
    host.replace("HERE", b.here())
        .replace("PORT", QByteArray::number(b.web.httpPort()))
        .replace("NAME", QSysInfo::machineHostName().toLatin1());
    const RawReply r = send(b, request("GET", path, host));
    QCOMPARE(r.status, status);
    if (status == 200)
        return;
    // A refusal must not itself give away what it protects: the device path and the filter names.
    QVERIFY(!r.body.contains(b.panel.pty.slavePath().toUtf8()));
    QVERIFY(!r.body.contains("FILTER 1"));
    // The line to add to the settings names the host without its port, though the request for the
    // device page sent one.
    QVERIFY2(r.body.contains("host-names=rebind.example under [alpaca]"), r.body.constData());
}

void TestSetup::hostNames_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("problems");
    QTest::newRow("one name") << QStringLiteral("observatory.example")
                              << QStringList{"observatory.example"} << 0;
    QTest::newRow("a list, blanks around its names")
        << QStringLiteral("observatory.example, dome ,192.168.1.20")
        << QStringList{"observatory.example", "dome", "192.168.1.20"} << 0;
    // One bad entry costs only itself: of three, the first and last are kept and one problem is
    // reported.
    QTest::newRow("a name that is none, the rest kept")
        << QStringLiteral("dome, evil/../x, lab") << QStringList{"dome", "lab"} << 1;
    // The setting takes names only, so the whole entry is dropped and the port is not cut off to
    // save the rest.
    QTest::newRow("a port with the name") << QStringLiteral("dome:11111") << QStringList() << 1;
}

// The names besides its own by which clients reach this computer, as [alpaca] host-names= gives
// them; what is no host name is reported and left out, not let in.
void TestSetup::hostNames() {
    QFETCH(QString, line);
    QFETCH(QStringList, names);
    QFETCH(int, problems);
    // Calls the settings reader directly with a hand-filled Hosting, so no server or bench is
    // needed. The listen entry stands beside the tested line and must not affect the result.
    frontend::Hosting hosting;
    hosting.section = QStringLiteral("alpaca");
    hosting.settingsPath = QStringLiteral("dome.ini");
    hosting.settings = {{QStringLiteral("listen"), QStringLiteral("11111")},
                        {QStringLiteral("host-names"), line}};
    QStringList said;
    QCOMPARE(alpaca::hostNames(hosting, &said), names);
    QCOMPARE(said.size(), problems);
    // Each message has to start with file, section and key, which lead the user to the line to
    // correct.
    for (const QString& problem : said)
        QVERIFY2(problem.startsWith(QStringLiteral("dome.ini: [alpaca] host-names: '")),
                 qPrintable(problem));
}

// Names are eight characters of anything the wheel holds: the page shows them as text.
void TestSetup::whatTheWheelHoldsIsShownAsText() {
    WheelOptions options;
    // Each name is exactly eight characters and tries another way out of plain text: a tag, a
    // quote that would close an attribute, an entity already escaped, the end of the list, and
    // %1%2, which a page filled in with QString::arg() could replace by other values.
    options.names = {"<script>", "\"><b>x  ", "a&amp;b ", "</ol>   ", "%1%2'   "};
    SetupBench b(options);
    b.connectWheel();
    const RawReply r = send(b, request("GET", DevicePage, b.here()));
    QCOMPARE(r.status, 200);
    // Counts rather than looks for the tag, because the page has one script and one list end of
    // its own; a second would come from a name.
    QCOMPARE(r.body.count("<script"), 1); // the page's own
    QCOMPARE(r.body.count("<b>"), 0);
    QCOMPARE(r.body.count("</ol>"), 1);
    // Names are checked between tags, and one also inside a value attribute, where the quote is
    // what matters. The ampersand is escaped again although the name already looks escaped:
    // a&amp;b must appear as a&amp;amp;b to be read back unchanged.
    for (const char* shown :
         {"<li>&lt;script&gt;</li>", "<li>&quot;&gt;&lt;b&gt;x</li>", "<li>a&amp;amp;b</li>",
          "<li>&lt;/ol&gt;</li>", "<li>%1%2'</li>", "value=\"&quot;&gt;&lt;b&gt;x\""})
        QVERIFY2(r.body.contains(shown), shown);
}

// The moc output is included below because a class with Q_OBJECT is declared in this source file
// and not in a header.
VEK_TEST(TestSetup)
#include "tst_setup.moc"
