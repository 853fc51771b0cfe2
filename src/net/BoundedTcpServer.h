#pragma once

#include <QTcpServer>
#include <chrono>

// A TCP server whose clients cannot take the program's memory or its connections: at most
// MaxClients at once (more are closed as they come), a request may not bring more than
// MaxRequestBytes before it is answered, and a connection idle for IdleLimit is closed. Such
// a client is dropped before the HTTP server buffers what it sends.
class BoundedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    static constexpr int MaxClients = 32;
    static constexpr qint64 MaxRequestBytes = 64 * 1024;
    static constexpr std::chrono::milliseconds IdleLimit{60000};

    using QTcpServer::QTcpServer;

    int clients() const { return m_clients; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    int m_clients = 0;
};
