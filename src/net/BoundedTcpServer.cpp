#include "BoundedTcpServer.h"

#include <QTcpSocket>
#include <QTimer>

namespace {

// Watches one connection: bytes received since the last answer, and time without traffic.
// Connected to the socket before the HTTP server is, so it sees new bytes first.
class Guard : public QObject {
public:
    explicit Guard(QTcpSocket* socket) : QObject(socket), m_socket(socket) {
        m_idle.setSingleShot(true);
        m_idle.setInterval(BoundedTcpServer::IdleLimit);
        m_idle.start();
        connect(&m_idle, &QTimer::timeout, this, &Guard::drop);
        connect(socket, &QTcpSocket::readyRead, this, &Guard::arrived);
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            m_pending = 0;
            m_idle.start();
        });
    }

private:
    void arrived() {
        m_idle.start();
        m_pending += m_socket->bytesAvailable();
        if (m_pending > BoundedTcpServer::MaxRequestBytes)
            drop(); // far more than any request of the protocol
    }

    // The HTTP server, connected after this guard, is not to read the dropped bytes.
    void drop() {
        disconnect(m_socket, &QTcpSocket::readyRead, nullptr, nullptr);
        m_socket->abort();
    }

    QTcpSocket* m_socket;
    QTimer m_idle;
    qint64 m_pending = 0;
};

} // namespace

void BoundedTcpServer::incomingConnection(qintptr descriptor) {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    if (m_clients >= MaxClients) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++m_clients;
    connect(socket, &QObject::destroyed, this, [this] { --m_clients; });
    new Guard(socket);
    addPendingConnection(socket);
}
