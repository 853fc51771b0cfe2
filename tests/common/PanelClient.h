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

    explicit RawSocketClient(quint16 port, bool reading = true, int receiveBuffer = 0) {
        if (reading)
            QObject::connect(&socket, &QTcpSocket::readyRead,
                             [this] { received += socket.readAll(); });
        else
            socket.setReadBufferSize(receiveBuffer > 0 ? receiveBuffer : 4096);
        socket.bind(QHostAddress(QHostAddress::LocalHost));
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

    bool answered() const { return received.contains("\r\n\r\n"); }
    QByteArray statusLine() const { return received.left(received.indexOf("\r\n")); }
    QByteArray body() const { return received.mid(received.indexOf("\r\n\r\n") + 4); }
    bool dropped() const { return socket.state() == QAbstractSocket::UnconnectedState; }
};
