#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

// A TCP server for HTTP/1.x whose clients cannot take the program's memory or its places:
// - at most MaxClients connections, and MaxClientsPerPeer from one address; a newcomer that
//   finds no place takes that of the connection idle longest (its own address's, when that
//   address has all it may hold), so idle or slow clients cannot lock others out;
// - a request must arrive whole and be answered within RequestLimit of its first byte, and
//   may not bring more than MaxRequestBytes; a connection waits at most IdleLimit for its
//   next request;
// - a first byte that cannot begin an HTTP request (a TLS hello, say) closes the connection;
// - a connection is closed once its answer is written when the request asks for that
//   ("Connection: close", or HTTP/1.0 without "Connection: keep-alive");
// - an answer that its server holds (holdAnswer) is bounded by that server instead of
//   RequestLimit;
// - a request to leave HTTP for another protocol (a WebSocket's handshake) is checked by the
//   server's UpgradeCheck once its head has come whole, before the HTTP server reads it: a
//   refusal is answered here, in plain text, and the connection closed; an upgrade admitted
//   leaves these bounds, for those of whoever serves the protocol;
// - an upgraded connection is a WebSocket, whose client masks every frame it sends: the first
//   frame that is not masked closes the connection (with a close frame, 1002) before anything
//   reads it, and so before whoever serves the socket could take it for the client's word. A
//   handshake with such a frame already behind it is refused;
// - a client that asks to hear whether to send its body ("Expect: 100-continue", HTTP/1.1) is
//   told at once, when the head has come whole and the body has not: "100 Continue", or, for
//   a body larger than a request may bring, the final refusal (413), and the connection
//   closed. The HTTP server does not answer the expectation itself.
// Such a client is dropped before the HTTP server buffers what it sends.
class BoundedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    static constexpr int MaxClients = 32;
    static constexpr int MaxClientsPerPeer = 16;
    static constexpr qint64 MaxRequestBytes = 64 * 1024;
    static constexpr std::chrono::milliseconds RequestLimit{5000};
    static constexpr std::chrono::milliseconds IdleLimit{15000};

    // The head of a request as it came: the request line's method and target, and the
    // header fields in order.
    struct RequestHead {
        QByteArray method;
        QByteArray target;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray version; // "HTTP/1.1"

        // The values of every field of that name, in order; names in any case.
        QList<QByteArray> values(QByteArrayView name) const;
        // The target's path, without its query.
        QString path() const;
        // Upgrade and Connection: upgrade, as the HTTP server takes a request to upgrade.
        bool asksToUpgrade() const;
        // "Expect: 100-continue" in a request of HTTP/1.1 or later; HTTP/1.0 knows no
        // expectation, and one there is ignored.
        bool expectsContinue() const;
        // The body's length as Content-Length says it; -1 where it says none, or no one
        // length; with chunked, the body's length is not known before it ends.
        qint64 contentLength() const;
        bool chunked() const;
    };
    // The head up to its empty line; nothing when it is no request's head.
    static std::optional<RequestHead> parseHead(QByteArrayView head);

    struct Refusal {
        int status = 403;
        QString reason;
    };
    // Nothing when the upgrade may go on; otherwise the answer that refuses it.
    using UpgradeCheck = std::function<std::optional<Refusal>(const RequestHead& head)>;

    using QTcpServer::QTcpServer;
    ~BoundedTcpServer() override;

    // For requests that come from now on; without a check the HTTP server takes them all.
    void setUpgradeCheck(UpgradeCheck check) { m_upgradeCheck = std::move(check); }
    // The request under way on the socket asked to upgrade, and the check admitted it.
    bool upgradeAdmitted(const QTcpSocket* socket) const;

    // For connections that come from now on: a shorter request limit lets a test see a slow
    // request closed without waiting the whole of RequestLimit.
    void setRequestLimit(std::chrono::milliseconds limit) { m_requestLimit = limit; }

    // Connections that speak HTTP: upgraded ones are no longer this server's to bound.
    int clients() const;

    // The request under way on the socket has come whole, and its answer waits on the device
    // (a connect): the request limit does not run for it until answerGiven.
    void holdAnswer(QTcpSocket* socket);
    void answerGiven(QTcpSocket* socket);

signals:
    // An upgraded connection was closed for a frame that was not masked.
    void unmaskedFrame(const QHostAddress& peer);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    class Guard;
    class FrameWatch;

    Guard* guardOf(const QTcpSocket* socket) const;
    void makeRoomFor(const QHostAddress& peer);
    void forget(Guard* guard);

    std::vector<Guard*> m_guards;
    std::chrono::milliseconds m_requestLimit = RequestLimit;
    UpgradeCheck m_upgradeCheck;
};
