#include "PanelBench.h"
#include "TestMain.h"
#include "webhost/ClientFrames.h"
#include "webpanel/LivePanel.h"

#include <QSignalSpy>

// The live panel's socket at its bytes, as a browser or anything else that speaks WebSocket
// meets it, over a wheel the test scripts: the beat that tells a page it still hears the
// program, the places one address may take and what a newcomer is told when none is left, and
// a client's frame that is not masked, which closes the connection unread.
class TestPanelSocket : public QObject {
    Q_OBJECT
private slots:
    void clientFrames_data();
    void clientFrames();
    void anUnmaskedFrameClosesTheConnectionUnread_data();
    void anUnmaskedFrameClosesTheConnectionUnread();
    void anUnmaskedFrameBehindTheHandshakeIsRefused();
    void beatsComeWhileNothingChanges();
    void oneAddressHoldsOnlyAFewPlaces();
    void theWholePanelIsBoundedAndSaysSo();
};

namespace {

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray all;
    for (int value : values)
        all.append(char(value));
    return all;
}

// A frame as a client sends it: masked, or not.
QByteArray frame(int opcode, const QByteArray& payload, bool masked = true) {
    QByteArray all;
    all.append(char(0x80 | opcode));
    const char mask = masked ? char(0x80) : char(0);
    if (payload.size() < 126) {
        all.append(char(mask | payload.size()));
    } else if (payload.size() < 65536) {
        all.append(char(mask | 126));
        all.append(char(payload.size() >> 8));
        all.append(char(payload.size() & 0xff));
    } else {
        all.append(char(mask | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            all.append(char((quint64(payload.size()) >> shift) & 0xff));
    }
    const QByteArray key = bytes({0x12, 0x34, 0x56, 0x78});
    if (masked)
        all.append(key);
    for (qsizetype i = 0; i < payload.size(); ++i)
        all.append(masked ? char(payload[i] ^ key[i % 4]) : payload[i]);
    return all;
}

const QByteArray Connect = R"({"intent":"connect"})";

QString ownHost(const PanelBench& b) {
    return QStringLiteral("127.0.0.1:%1").arg(b.port);
}

bool joined(const RawSocketClient& c) {
    const QList<QJsonObject> messages = c.messages();
    return std::any_of(messages.begin(), messages.end(), [](const QJsonObject& m) {
        return m.value("type") == QLatin1String("state");
    });
}

// Raw clients from the loopback addresses given, each of which has joined.
std::vector<std::unique_ptr<RawSocketClient>> join(const PanelBench& b,
                                                   const QList<QHostAddress>& from) {
    std::vector<std::unique_ptr<RawSocketClient>> clients;
    for (const QHostAddress& address : from) {
        clients.push_back(std::make_unique<RawSocketClient>(b.port, true, 0, address));
        clients.back()->openPanel(b.port);
    }
    return clients;
}

bool allJoined(const std::vector<std::unique_ptr<RawSocketClient>>& clients) {
    return std::all_of(clients.begin(), clients.end(), [](const auto& c) { return joined(*c); });
}

} // namespace

void TestPanelSocket::clientFrames_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<bool>("masked");
    QTest::newRow("a masked text frame") << frame(0x1, "hello") << true;
    QTest::newRow("an unmasked text frame") << frame(0x1, "hello", false) << false;
    QTest::newRow("an empty masked frame, then an unmasked one")
        << frame(0x1, {}) + frame(0x1, "x", false) << false;
    QTest::newRow("a 16-bit length passed over, then an unmasked frame")
        << frame(0x1, QByteArray(200, 'a')) + frame(0x1, "hi", false) << false;
    QTest::newRow("a 64-bit length passed over, then a masked ping")
        << frame(0x2, QByteArray(70000, 'b')) + frame(0x9, {}) << true;
    QTest::newRow("an unmasked close") << bytes({0x88, 0x02, 0x03, 0xe8}) << false;
    QTest::newRow("a payload that holds an unmasked frame's head")
        << frame(0x2, bytes({0x81, 0x05, 'h', 'e', 'l', 'l', 'o'})) + frame(0xa, "p") << true;
}

// However the bytes come, in one piece, cut in two anywhere or one at a time, the frames are
// followed to the one that is not masked.
void TestPanelSocket::clientFrames() {
    QFETCH(QByteArray, stream);
    QFETCH(bool, masked);
    ClientFrames whole;
    QCOMPARE(whole.take(stream), masked);
    const qsizetype step = stream.size() > 1000 ? 997 : 1; // every cut of the short streams
    for (qsizetype cut = 0; cut <= stream.size(); cut += step) {
        ClientFrames pieces;
        pieces.take(QByteArrayView(stream).first(cut));
        pieces.take(QByteArrayView(stream).sliced(cut));
        QVERIFY2(pieces.unmasked() == !masked, qPrintable(QString::number(cut)));
    }
    ClientFrames byByte;
    for (const char c : stream)
        byByte.take(QByteArrayView(&c, 1));
    QCOMPARE(byByte.unmasked(), !masked);
}

void TestPanelSocket::anUnmaskedFrameClosesTheConnectionUnread_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("an unmasked intent") << frame(0x1, Connect, false);
    QTest::newRow("behind masked frames of both long lengths")
        << frame(0x1, QByteArray(200, 'x')) + frame(0x9, QByteArray(70, 'p')) +
               frame(0x1, Connect, false);
    QTest::newRow("an unmasked ping, then a masked intent")
        << frame(0x9, {}, false) + frame(0x1, Connect);
}

// RFC 6455 5.1: the server closes the connection on a frame that is not masked. It says so in a
// close frame (1002), nothing that came with the frame reaches the wheel, the log says why, and
// the other clients are served on.
void TestPanelSocket::anUnmaskedFrameClosesTheConnectionUnread() {
    QFETCH(QByteArray, sent);
    PanelBench b;
    QSignalSpy logged(&b.wheel, &FilterWheel::logged);
    PanelClient other(b);
    RawSocketClient raw(b.port);
    raw.openPanel(b.port);
    QTRY_VERIFY(joined(raw) && other.joined());
    raw.socket.write(sent);
    QTRY_VERIFY(raw.dropped());
    const std::optional<RawSocketClient::Frame> closed = raw.closeFrame();
    QVERIFY2(closed, raw.received.toHex().constData());
    QCOMPARE(closed->closeCode(), 1002);
    QCOMPARE(closed->closeReason(), QByteArray("A client masks every frame it sends."));
    QTRY_VERIFY(std::any_of(logged.begin(), logged.end(), [](const QList<QVariant>& line) {
        return line.at(1).toString().contains("sent a frame that was not masked");
    }));

    other.press("next"); // refused: the wheel was never connected
    QTRY_COMPARE(other.refusals().size(), 1);
    QCOMPARE(b.wheel.intents(), QStringList{"next"});
}

// A frame pipelined behind the handshake is seen with it: the handshake is refused in plain
// HTTP, and nothing is upgraded.
void TestPanelSocket::anUnmaskedFrameBehindTheHandshakeIsRefused() {
    PanelBench b;
    RawSocketClient raw(b.port);
    QTRY_VERIFY(raw.socket.state() == QAbstractSocket::ConnectedState);
    raw.socket.write(RawSocketClient::handshake("/panel/socket", ownHost(b).toLatin1()) +
                     frame(0x1, Connect, false));
    QTRY_VERIFY(raw.answered() && raw.dropped());
    QCOMPARE(raw.statusLine(), QByteArray("HTTP/1.1 400 Bad Request"));
    QVERIFY2(raw.body().contains("A client masks every frame it sends."), raw.body());
    PanelClient later(b);
    QTRY_VERIFY(later.joined());
    QCOMPARE(b.wheel.intents(), QStringList());
}

// While nothing changes, the program still says every BeatInterval that it is there, and how
// often it says so.
void TestPanelSocket::beatsComeWhileNothingChanges() {
    PanelBench b;
    RawSocketClient raw(b.port);
    raw.openPanel(b.port);
    QTRY_VERIFY(joined(raw));
    const auto beats = [&raw] {
        QList<QJsonObject> found;
        for (const QJsonObject& m : raw.messages())
            if (m.value("type") == QLatin1String("beat"))
                found.append(m);
        return found;
    };
    QTRY_VERIFY_WITH_TIMEOUT(beats().size() >= 2, int(LivePanel::BeatInterval.count()) * 4);
    for (const QJsonObject& beat : beats())
        QCOMPARE(beat, (QJsonObject{{"type", "beat"},
                                    {"every", qint64(LivePanel::BeatInterval.count())}}));
    QCOMPARE(raw.messages().size(), beats().size() + 1); // the state it joined with, no other
}

// One address takes MaxClientsPerPeer places; its next browser is let in only to be told, in
// the close of its socket, that the panel is full for it, while another address joins. A
// place given back is taken again.
void TestPanelSocket::oneAddressHoldsOnlyAFewPlaces() {
    PanelBench b;
    QSignalSpy logged(&b.wheel, &FilterWheel::logged);
    const QHostAddress neighbour(QStringLiteral("127.0.0.1"));
    auto clients = join(b, QList<QHostAddress>(LivePanel::MaxClientsPerPeer, neighbour));
    QTRY_VERIFY(allJoined(clients));

    RawSocketClient turnedAway(b.port, true, 0, neighbour);
    turnedAway.openPanel(b.port);
    QTRY_VERIFY(turnedAway.dropped());
    QCOMPARE(turnedAway.statusLine(), QByteArray("HTTP/1.1 101 Switching Protocols"));
    const std::optional<RawSocketClient::Frame> closed = turnedAway.closeFrame();
    QVERIFY2(closed, turnedAway.received.constData());
    QCOMPARE(closed->closeCode(), 1008);
    QVERIFY2(closed->closeReason().startsWith("The live panel is full for this address"),
             closed->closeReason().constData());
    QVERIFY(turnedAway.messages().isEmpty());
    QVERIFY(std::any_of(logged.begin(), logged.end(), [](const QList<QVariant>& line) {
        return line.at(1).toString().startsWith("Live panel: the browser at 127.0.0.1 was turned "
                                                "away: The live panel is full for this address");
    }));

    RawSocketClient owner(b.port, true, 0, QHostAddress(QStringLiteral("127.0.0.2")));
    owner.openPanel(b.port);
    QTRY_VERIFY(joined(owner));

    // The server hears of the place given back a moment after the client has let go of it.
    clients.front()->socket.disconnectFromHost();
    std::unique_ptr<RawSocketClient> again;
    bool asked = false;
    const auto joinsAgain = [&] {
        if (!again || (again->dropped() && !joined(*again))) {
            again = std::make_unique<RawSocketClient>(b.port, true, 0, neighbour);
            asked = false;
        }
        if (!asked && again->socket.state() == QAbstractSocket::ConnectedState) {
            again->socket.write(RawSocketClient::handshake("/panel/socket", ownHost(b).toLatin1()));
            asked = true;
        }
        return joined(*again);
    };
    QTRY_VERIFY(joinsAgain());
}

// Every place taken, from as many addresses as they need: a newcomer from yet another one is
// told that the panel is full.
void TestPanelSocket::theWholePanelIsBoundedAndSaysSo() {
    PanelBench b;
    QList<QHostAddress> from;
    for (int i = 0; i < LivePanel::MaxClients; ++i)
        from.append(
            QHostAddress(QStringLiteral("127.0.0.%1").arg(1 + i / LivePanel::MaxClientsPerPeer)));
    const auto clients = join(b, from);
    QTRY_VERIFY(allJoined(clients));
    RawSocketClient newcomer(b.port, true, 0, QHostAddress(QStringLiteral("127.0.0.100")));
    newcomer.openPanel(b.port);
    QTRY_VERIFY(newcomer.dropped());
    const std::optional<RawSocketClient::Frame> closed = newcomer.closeFrame();
    QVERIFY2(closed, newcomer.received.constData());
    QCOMPARE(closed->closeCode(), 1008);
    QCOMPARE(closed->closeReason(),
             QByteArray("The live panel is full: it serves 16 browsers at once. Close one of "
                        "them, or try again later."));
    QVERIFY(newcomer.messages().isEmpty());
}

VEK_TEST(TestPanelSocket)
#include "tst_panelsocket.moc"
