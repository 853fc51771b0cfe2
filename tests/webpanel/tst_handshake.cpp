/*
 * Judges the panel's web server by the raw bytes it answers with. The first table runs
 * BoundedTcpServer::parseHead alone, with no server behind it. The tests after it build a
 * PanelBench, read its port at run time and write requests by hand through RawSocketClient, so
 * that Host, Origin and protocol version are under the test's control. PanelClient joins in where
 * a place on the panel has to be taken or a full WebSocket client has to succeed. Qt Test pairs a
 * function with its table by the _data suffix and runs it once for each row, so no row inherits a
 * bench from the one before.
 */
#include "PanelBench.h"
#include "TestMain.h"
#include "webhost/BoundedTcpServer.h"
#include "webpanel/LivePanel.h"

#include <QSignalSpy>

// The live panel obeys what the setup pages obey. Its page is read only under this server's
// names; its socket's handshake is refused in plain HTTP, with the reason, before anything is
// upgraded, when it comes from another site's page or names a host that is not this server's.
// The request heads that the check reads, as a table.
class TestHandshake : public QObject {
    Q_OBJECT
private slots:
    void requestHeads_data();
    void requestHeads();
    void aForeignHandshakeIsRefusedBeforeItIsUpgraded_data();
    void aForeignHandshakeIsRefusedBeforeItIsUpgraded();
    void theOwnPagesHandshakeIsUpgraded();
    void thePagesAreServedAsTheSetupPagesAre_data();
    void thePagesAreServedAsTheSetupPagesAre();
    void theSetupPagesLinkToThePanel();
};

// Where parsed is false, the path and upgrade columns are only fillers: requestHeads returns
// before it reads them.
void TestHandshake::requestHeads_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("upgrade");
    QTest::newRow("a WebSocket's handshake")
        << QByteArray("GET /panel/socket?x=1 HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\n"
                      "Connection: Upgrade\r\n\r\n")
        << true << "/panel/socket" << true;
    // Field names and option words match in any case, and Connection is read as a list:
    // "keep-alive, UPGRADE" counts because one of its two options is upgrade. Comparing the whole
    // value would miss it. The head also lacks the closing blank line and still parses.
    QTest::newRow("upgrade among the connection's options, in any case")
        << QByteArray("GET / HTTP/1.1\r\nupgrade: websocket\r\nconnection: keep-alive, UPGRADE\r\n")
        << true << "/" << true;
    // An upgrade needs both fields. This row and the next give one each: the head is still well
    // formed, so it parses, but it does not ask to upgrade.
    QTest::newRow("Upgrade without Connection: upgrade")
        << QByteArray("GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: keep-alive\r\n") << true
        << "/" << false;
    QTest::newRow("Connection: upgrade without Upgrade")
        << QByteArray("GET / HTTP/1.1\r\nConnection: upgrade\r\n") << true << "/" << false;
    QTest::newRow("line ends without returns")
        << QByteArray("GET /panel HTTP/1.1\nUpgrade: websocket\nConnection: Upgrade\n\n") << true
        << "/panel" << true;
    QTest::newRow("an absolute target")
        << QByteArray("GET http://127.0.0.1:1/panel/socket HTTP/1.1\r\n\r\n") << true
        << "/panel/socket" << false;
    QTest::newRow("no version") << QByteArray("GET /panel\r\n\r\n") << false << "" << false;
    // A line that begins with a blank once meant a continuation of the value above it. Such a head
    // is refused whole, neither joined nor skipped, even though the Upgrade line before it is well
    // formed.
    QTest::newRow("a folded field")
        << QByteArray("GET / HTTP/1.1\r\nUpgrade: websocket\r\n continued\r\n") << false << ""
        << false;
    QTest::newRow("a field without a colon")
        << QByteArray("GET / HTTP/1.1\r\nUpgrade websocket\r\n") << false << "" << false;
    QTest::newRow("a blank in a field's name")
        << QByteArray("GET / HTTP/1.1\r\nUp grade: websocket\r\n") << false << "" << false;
}

void TestHandshake::requestHeads() {
    QFETCH(QByteArray, head);
    QFETCH(bool, parsed);
    QFETCH(QString, path);
    QFETCH(bool, upgrade);
    const std::optional<BoundedTcpServer::RequestHead> got = BoundedTcpServer::parseHead(head);
    QCOMPARE(got.has_value(), parsed);
    // The rows that expect no head end here, since there is nothing in the optional to read.
    if (!got)
        return;
    QCOMPARE(got->path(), path);
    QCOMPARE(got->asksToUpgrade(), upgrade);
}

// An empty host stands for the bench's own address, which is not known while the table is built.
// The extra column holds complete header lines with their line ends, and reason is only a part of
// the expected body.
void TestHandshake::aForeignHandshakeIsRefusedBeforeItIsUpgraded_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("reason");
    const QByteArray socket = "/panel/socket";
    QTest::newRow("another site's page")
        << socket << QByteArray() << QByteArray("Origin: http://evil.example\r\n")
        << QByteArray("403 Forbidden") << QByteArray("another site (Origin: http://evil.example)");
    // An origin includes its port: the host is the server's own here, but port 1 is not the port
    // the bench listens on, so the page counts as foreign.
    QTest::newRow("a page on another port of this computer")
        << socket << QByteArray() << QByteArray("Origin: http://127.0.0.1:1\r\n")
        << QByteArray("403 Forbidden") << QByteArray("another site");
    // Origin and Host agree with each other in this row, so a check that merely compared the two
    // would let it through. It is refused because the name is not one of this server's, and the
    // reason differs from the rows above accordingly.
    QTest::newRow("a web site's name pointed at this computer")
        << socket << QByteArray("evil.example") << QByteArray("Origin: http://evil.example\r\n")
        << QByteArray("403 Forbidden") << QByteArray("DNS rebinding");
    QTest::newRow("no socket there")
        << QByteArray("/api/v1/filterwheel/0/name") << QByteArray() << QByteArray()
        << QByteArray("404 Not Found") << QByteArray("No WebSocket is served at");
    // The test takes the usual version line out of the handshake for this row. The answer has to
    // name the version that is served.
    QTest::newRow("another version of the protocol")
        << socket << QByteArray() << QByteArray("Sec-WebSocket-Version: 8\r\n")
        << QByteArray("400 Bad Request") << QByteArray("Sec-WebSocket-Version: 13");
}

// The answer is the refusal in plain HTTP, and nothing after it: no upgrade, no state; the
// connection closes, the log says why, and no place of the panel's is taken.
void TestHandshake::aForeignHandshakeIsRefusedBeforeItIsUpgraded() {
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, extra);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, reason);
    PanelBench b;
    // The spy has to exist before the request is sent, or the log line could be emitted unseen.
    QSignalSpy logged(&b.wheel, &FilterWheel::logged);
    const QByteArray own = "127.0.0.1:" + QByteArray::number(b.port);
    RawSocketClient raw(b.port);
    QTRY_VERIFY(raw.socket.state() == QAbstractSocket::ConnectedState);
    QByteArray handshake = RawSocketClient::handshake(path, host.isEmpty() ? own : host, extra);
    // The helper's handshake already carries version 13. Left in, it would stand beside the row's
    // version 8, and the row would test a doubled field instead of a foreign version.
    if (extra.startsWith("Sec-WebSocket-Version"))
        handshake.replace("Sec-WebSocket-Version: 13\r\n", "");
    raw.socket.write(handshake);
    // Waiting for the close, not just for the first bytes, means that the answer is complete when
    // the checks below read it, including the check that something is absent.
    QTRY_VERIFY(raw.dropped());
    QCOMPARE(raw.statusLine(), "HTTP/1.1 " + status);
    QVERIFY2(raw.received.contains("Content-Type: text/plain"), raw.received.constData());
    QVERIFY2(raw.body().contains(reason), raw.received.constData());
    // State and refusal messages of the panel carry a "type" member, so its absence shows that no
    // panel message followed the refusal.
    QVERIFY2(!raw.body().contains("\"type\""), raw.received.constData());
    QTRY_VERIFY(!logged.isEmpty());
    QVERIFY2(logged.first().at(1).toString().startsWith("Alpaca: a WebSocket for "),
             qPrintable(logged.first().at(1).toString()));
    // Every place this address may take is still free.
    std::vector<std::unique_ptr<PanelClient>> clients;
    // The refused handshake came from this same address. Had it kept a place, one of these clients
    // would be over the limit and the wait below would time out.
    for (int i = 0; i < LivePanel::MaxClientsPerPeer; ++i)
        clients.push_back(std::make_unique<PanelClient>(b));
    QTRY_VERIFY(
        std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->joined(); }));
}

// The page's own Origin, as a browser sends it from the panel's page.
void TestHandshake::theOwnPagesHandshakeIsUpgraded() {
    PanelBench b;
    const QByteArray own = "127.0.0.1:" + QByteArray::number(b.port);
    RawSocketClient raw(b.port);
    QTRY_VERIFY(raw.socket.state() == QAbstractSocket::ConnectedState);
    raw.socket.write(
        RawSocketClient::handshake("/panel/socket", own, "Origin: http://" + own + "\r\n"));
    // The state can be found as plain text in the raw bytes because a WebSocket server does not
    // mask its frames. Once it has arrived, the status line before it is complete too.
    QTRY_VERIFY(raw.received.contains("\"type\":\"state\""));
    QCOMPARE(raw.statusLine(), QByteArray("HTTP/1.1 101 Switching Protocols"));

    // The same origin again, this time through a full WebSocket client instead of handwritten
    // bytes.
    PanelClient client(b, QStringLiteral("http://127.0.0.1:%1").arg(b.port));
    QTRY_VERIFY(client.joined());
}

// OWN is a placeholder for address and port, filled in by the test once its bench has a port. The
// holds column ties rows to text in the served files, so changing such text there means changing
// the row here.
void TestHandshake::thePagesAreServedAsTheSetupPagesAre_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("holds");
    QTest::newRow("the page") << QByteArray("GET /panel HTTP/1.1\r\nHost: OWN\r\n\r\n")
                              << QByteArray("200") << QByteArray("text/html")
                              << QByteArray("CHECK RS-232 LINK");
    QTest::newRow("the page, with a slash")
        << QByteArray("GET /panel/ HTTP/1.1\r\nHost: OWN\r\n\r\n") << QByteArray("200")
        << QByteArray("text/html") << QByteArray("/panel/panel.js");
    QTest::newRow("its script") << QByteArray("GET /panel/panel.js HTTP/1.1\r\nHost: OWN\r\n\r\n")
                                << QByteArray("200") << QByteArray("text/javascript")
                                << QByteArray("FLASH_HALF_PERIOD_MS = 350");
    QTest::newRow("its style") << QByteArray("GET /panel/panel.css HTTP/1.1\r\nHost: OWN\r\n\r\n")
                               << QByteArray("200") << QByteArray("text/css")
                               << QByteArray("Cabin");
    QTest::newRow("no such file") << QByteArray("GET /panel/x.js HTTP/1.1\r\nHost: OWN\r\n\r\n")
                                  << QByteArray("404") << QByteArray("text/plain")
                                  << QByteArray("No page '/panel/x.js'");
    // The zero Content-Length tells the server that no body follows, so it can answer at once. The
    // path itself exists; only the method is turned down.
    QTest::newRow("not a read") << QByteArray("POST /panel HTTP/1.1\r\nHost: OWN\r\n"
                                              "Content-Length: 0\r\n\r\n")
                                << QByteArray("405") << QByteArray("text/plain")
                                << QByteArray("take GET");
    // There is no OWN in this request, so the foreign Host reaches the server as written.
    QTest::newRow("under a web site's name")
        << QByteArray("GET /panel HTTP/1.1\r\nHost: evil.example\r\n\r\n") << QByteArray("403")
        << QByteArray("text/plain") << QByteArray("DNS rebinding");
}

// Only the page's own style and script run, its socket goes to this server only, and no
// other site may frame it.
void TestHandshake::thePagesAreServedAsTheSetupPagesAre() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, holds);
    PanelBench b;
    RawSocketClient raw(b.port);
    QTRY_VERIFY(raw.socket.state() == QAbstractSocket::ConnectedState);
    // QFETCH made a local copy, so replacing in place leaves the table's row untouched.
    raw.socket.write(request.replace("OWN", "127.0.0.1:" + QByteArray::number(b.port)));
    // The body may arrive in several pieces, hence the wait for the expected text. A wrong body
    // therefore shows as a timeout here, before the status is compared.
    QTRY_VERIFY(raw.answered() && raw.body().contains(holds));
    QVERIFY2(raw.statusLine().startsWith("HTTP/1.1 " + status), raw.received.constData());
    QVERIFY2(raw.received.contains("Content-Type: " + contentType), raw.received.constData());
    // Only the pages that are served have to carry these headers; the refusals are plain text. The
    // policy is matched as a substring, so further directives may follow it.
    if (status == "200") {
        QVERIFY2(raw.received.contains("Content-Security-Policy: default-src 'none'; "
                                       "style-src 'self'; script-src 'self'; connect-src 'self'"),
                 raw.received.constData());
        QVERIFY(raw.received.contains("X-Frame-Options: DENY"));
    }
}

void TestHandshake::theSetupPagesLinkToThePanel() {
    PanelBench b;
    for (const char* page : {"/setup", "/setup/v1/filterwheel/0/setup"}) {
        RawSocketClient raw(b.port);
        QTRY_VERIFY(raw.socket.state() == QAbstractSocket::ConnectedState);
        // The Host is given without a port here, and the setup pages have to accept that as well.
        raw.socket.write(QByteArray("GET ") + page + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // The closing tag marks the end of the page, so the link is looked for only once the whole
        // page is there.
        QTRY_VERIFY(raw.received.contains("</html>"));
        QVERIFY2(raw.body().contains("<a href=\"/panel\">Live panel</a>"), page);
    }
}

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header; without it the class's meta-object would be missing at link time.
VEK_TEST(TestHandshake)
#include "tst_handshake.moc"
