#pragma once

#include "TimeLimits.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>
#include <QWebSocket>
#include <optional>

// A browser's page as the panel's socket sees it: a WebSocket that keeps every message it is
// sent, in order.
struct PanelClient {
    QWebSocket socket;
    QList<QJsonObject> messages;
    bool closed = false;

    // On the bench's web host, whatever wheel it serves.
    template <typename Bench>
    explicit PanelClient(const Bench& b, const QString& origin = {})
        : PanelClient(b.url(QStringLiteral("/panel/socket"), "ws"), origin) {}
    explicit PanelClient(const QUrl& url, const QString& origin = {}) : socket(origin) {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            messages.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
        socket.open(url);
    }

    QList<QJsonObject> ofType(const char* type) const {
        QList<QJsonObject> found;
        for (const QJsonObject& message : messages)
            if (message.value(QStringLiteral("type")) == QLatin1String(type))
                found.append(message);
        return found;
    }
    QList<QJsonObject> states() const { return ofType("state"); }
    QList<QJsonObject> refusals() const { return ofType("refused"); }
    QJsonObject state() const { return states().value(states().size() - 1); }
    bool joined() const { return !states().isEmpty(); }

    void send(const QJsonObject& intent) {
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(intent).toJson()));
    }
    void press(const char* intent) { send({{"intent", QLatin1String(intent)}}); }
};

// The last state sent shows the wheel connected and at rest at the slot.
inline bool settledAtSlot(const PanelClient& c, int slot) {
    const QJsonObject s = c.state();
    return s.value("connected").toBool() && !s.value("connecting").toBool() &&
           !s.value("moving").toBool() && !s.value("flashing").toBool() &&
           s.value("slot").toInt() == slot;
}

// Connected through the panel's own socket, settled at slot 1.
inline void connectThrough(PanelClient& c) {
    QTRY_VERIFY(c.joined());
    c.press("connect");
    QTRY_VERIFY_WITH_TIMEOUT(settledAtSlot(c, 1), 10000);
}

// A client that speaks the socket's bytes itself: a handshake as given, and frames as a
// browser masks them; what comes back is kept unread by default, as a client that does not
// read would leave it.
struct RawSocketClient {
    QTcpSocket socket;
    QByteArray received;

    // A frame as the server sent it (unmasked): its opcode and payload.
    struct Frame {
        int opcode = 0;
        QByteArray payload;
        bool isClose() const { return opcode == 0x8; }
        int closeCode() const {
            return payload.size() < 2 ? 0 : (quint8(payload[0]) << 8) | quint8(payload[1]);
        }
        QByteArray closeReason() const { return payload.mid(2); }
    };

    // From another address of the loopback network (127.0.0.2, ...) as another computer would.
    explicit RawSocketClient(quint16 port, bool reading = true, int receiveBuffer = 0,
                             const QHostAddress& from = QHostAddress(QHostAddress::LocalHost)) {
        if (reading)
            QObject::connect(&socket, &QTcpSocket::readyRead,
                             [this] { received += socket.readAll(); });
        else
            socket.setReadBufferSize(receiveBuffer > 0 ? receiveBuffer : 4096);
        socket.bind(from);
        if (receiveBuffer > 0)
            socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBuffer);
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    }

    static QByteArray handshake(const QByteArray& path, const QByteArray& host,
                                const QByteArray& extra = {}) {
        return "GET " + path + " HTTP/1.1\r\nHost: " + host +
               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
               extra + "\r\n";
    }

    // One text frame, masked as a client must.
    static QByteArray frame(const QByteArray& text) {
        QByteArray bytes;
        bytes.append(char(0x81));
        if (text.size() < 126) {
            bytes.append(char(0x80 | text.size()));
        } else {
            bytes.append(char(0x80 | 126));
            bytes.append(char(text.size() >> 8));
            bytes.append(char(text.size() & 0xff));
        }
        const quint32 mask = QRandomGenerator::global()->generate();
        const char key[4] = {char(mask >> 24), char(mask >> 16), char(mask >> 8), char(mask)};
        bytes.append(key, 4);
        for (qsizetype i = 0; i < text.size(); ++i)
            bytes.append(char(text[i] ^ key[i % 4]));
        return bytes;
    }

    // The handshake of the panel's socket, as its own page sends it.
    void openPanel(quint16 port) {
        QTRY_VERIFY(socket.state() == QAbstractSocket::ConnectedState);
        socket.write(handshake("/panel/socket", "127.0.0.1:" + QByteArray::number(port)));
    }

    // The frames that came whole after the server's answer to the handshake.
    QList<Frame> frames() const {
        QList<Frame> all;
        const qsizetype start = received.indexOf("\r\n\r\n");
        if (start < 0)
            return all;
        QByteArrayView rest = QByteArrayView(received).sliced(start + 4);
        while (rest.size() >= 2) {
            const quint8 short7 = quint8(rest[1]) & 0x7f;
            const qsizetype extra = short7 == 126 ? 2 : short7 == 127 ? 8 : 0;
            if (rest.size() < 2 + extra)
                break;
            quint64 length = short7;
            if (extra > 0) {
                length = 0;
                for (qsizetype i = 0; i < extra; ++i)
                    length = (length << 8) | quint8(rest[2 + i]);
            }
            if (quint64(rest.size()) < 2 + extra + length)
                break;
            all.append(
                {quint8(rest[0]) & 0x0f, rest.sliced(2 + extra, qsizetype(length)).toByteArray()});
            rest = rest.sliced(2 + extra + qsizetype(length));
        }
        return all;
    }
    // The text frames' messages, as JSON objects.
    QList<QJsonObject> messages() const {
        QList<QJsonObject> all;
        for (const Frame& frame : frames())
            if (frame.opcode == 0x1)
                all.append(QJsonDocument::fromJson(frame.payload).object());
        return all;
    }
    std::optional<Frame> closeFrame() const {
        for (const Frame& frame : frames())
            if (frame.isClose())
                return frame;
        return std::nullopt;
    }

    bool answered() const { return received.contains("\r\n\r\n"); }
    QByteArray statusLine() const { return received.left(received.indexOf("\r\n")); }
    QByteArray body() const { return received.mid(received.indexOf("\r\n\r\n") + 4); }
    bool dropped() const { return socket.state() == QAbstractSocket::UnconnectedState; }
};
