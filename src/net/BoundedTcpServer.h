#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <chrono>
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
//   RequestLimit.
// Such a client is dropped before the HTTP server buffers what it sends.
class BoundedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    static constexpr int MaxClients = 32;
    static constexpr int MaxClientsPerPeer = 16;
    static constexpr qint64 MaxRequestBytes = 64 * 1024;
    static constexpr std::chrono::milliseconds RequestLimit{5000};
    static constexpr std::chrono::milliseconds IdleLimit{15000};

    using QTcpServer::QTcpServer;
    ~BoundedTcpServer() override;

    // For connections that come from now on: a shorter request limit lets a test see a slow
    // request closed without waiting the whole of RequestLimit.
    void setRequestLimit(std::chrono::milliseconds limit) { m_requestLimit = limit; }

    int clients() const { return int(m_guards.size()); }

    // The request under way on the socket has come whole, and its answer waits on the device
    // (a connect): the request limit does not run for it until answerGiven.
    void holdAnswer(QTcpSocket* socket);
    void answerGiven(QTcpSocket* socket);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    class Guard;

    Guard* guardOf(const QTcpSocket* socket) const;
    void makeRoomFor(const QHostAddress& peer);
    void forget(Guard* guard);

    std::vector<Guard*> m_guards;
    std::chrono::milliseconds m_requestLimit = RequestLimit;
};
