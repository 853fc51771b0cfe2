#include "IndiServer.h"

#include "ElementReader.h"
#include "Messages.h"
#include "WheelDevice.h"

#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

namespace indi {

namespace {

QByteArray closing(const QString& why) {
    return message(QString(), withFullStop(QStringLiteral("Closed: ") + why),
                   QDateTime::currentDateTimeUtc());
}

} // namespace

// One client's connection: its stream of elements, what it asked to hear, and the time its
// element under way has left.
class IndiServer::Client : public QObject {
public:
    Client(QTcpSocket* socket, IndiServer& server)
        : QObject(&server), m_socket(socket), m_server(&server), m_device(server.m_device),
          m_elementLimit(server.m_elementLimit), m_peer(socket->peerAddress()) {
        socket->setParent(this);
        // Qt reads no more than this ahead of the reader, which holds no more than an element.
        socket->setReadBufferSize(ElementReader::MaxElementBytes);
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, &Client::timedOut);
        connect(socket, &QTcpSocket::readyRead, this, &Client::receive);
        connect(socket, &QTcpSocket::disconnected, this, &Client::drop);
    }
    ~Client() override { leave(); }

    const QHostAddress& peer() const { return m_peer; }
    bool spoke() const { return m_spoke; }
    bool wants(const QString& property) const { return !m_ending && m_interest.wants(property); }
    void detach() { m_server = nullptr; }

    void send(const QByteArray& xml) {
        if (m_ending || xml.isEmpty())
            return;
        m_socket->write(xml);
        if (m_socket->bytesToWrite() > MaxUnsentBytes)
            drop();
    }

    // Closed at once, with nothing more said.
    void drop() {
        leave();
        m_ending = true;
        m_socket->abort();
        deleteLater();
    }

private:
    void receive() {
        const QList<Element> elements = m_reader.feed(m_socket->readAll());
        for (const Element& element : elements) {
            if (m_ending)
                return;
            m_spoke = true;
            send(m_device.take(element, m_interest));
        }
        if (m_ending)
            return;
        if (m_reader.status() == ElementReader::Status::Malformed)
            return end(QStringLiteral("malformed XML: %1").arg(withoutFullStop(m_reader.error())));
        if (m_reader.status() == ElementReader::Status::TooLarge)
            return end(m_reader.error());
        if (!elements.isEmpty())
            m_deadline.stop();
        if (m_reader.midElement() && !m_deadline.isActive())
            m_deadline.start(m_elementLimit); // not restarted by the element's later bytes
    }

    void timedOut() {
        if (m_ending)
            return drop(); // the client did not take its last message in time
        end(QStringLiteral("an element did not arrive whole within %1 s")
                .arg(m_elementLimit.count() / 1000.0));
    }

    // Said to the client, which is closed once it has taken that.
    void end(const QString& why) {
        leave();
        m_socket->write(closing(why));
        m_ending = true;
        disconnect(m_socket, &QTcpSocket::readyRead, this, nullptr);
        m_socket->disconnectFromHost();
        m_deadline.start(m_elementLimit);
    }

    // No longer counted by the server, nor sent its changes.
    void leave() {
        if (m_server)
            m_server->forget(this);
        m_server = nullptr;
    }

    QTcpSocket* m_socket;
    IndiServer* m_server;
    WheelDevice& m_device;
    std::chrono::milliseconds m_elementLimit;
    QHostAddress m_peer;
    ElementReader m_reader;
    Interest m_interest;
    QTimer m_deadline;
    bool m_spoke = false; // a whole element has come
    bool m_ending = false;
};

IndiServer::IndiServer(WheelDevice& device, QObject* parent) : QObject(parent), m_device(device) {
    connect(&m_tcp, &QTcpServer::newConnection, this, &IndiServer::accept);
    connect(&device, &WheelDevice::publish, this, &IndiServer::deliver);
}

IndiServer::~IndiServer() {
    for (Client* client : m_clients)
        client->detach(); // the clients, this object's children, go after its members
}

bool IndiServer::listen(const QHostAddress& address, quint16 port, QString* error) {
    if (address.isNull()) {
        if (error)
            *error = QStringLiteral("no numeric address to listen on");
        return false;
    }
    if (m_tcp.listen(address, port))
        return true;
    if (error)
        *error = m_tcp.errorString();
    return false;
}

void IndiServer::accept() {
    while (QTcpSocket* socket = m_tcp.nextPendingConnection()) {
        if (makeRoomFor(socket->peerAddress())) {
            m_clients.push_back(new Client(socket, *this));
            continue;
        }
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->write(closing(QStringLiteral("every place is taken by a client in session; try "
                                             "again later")));
        socket->disconnectFromHost();
    }
}

// The first in m_clients is the oldest.
bool IndiServer::makeRoomFor(const QHostAddress& peer) {
    const auto oldestSilent = [](const std::vector<Client*>& among) -> Client* {
        const auto it = std::find_if(among.begin(), among.end(),
                                     [](const Client* client) { return !client->spoke(); });
        return it == among.end() ? nullptr : *it;
    };
    std::vector<Client*> samePeer;
    std::copy_if(m_clients.begin(), m_clients.end(), std::back_inserter(samePeer),
                 [&](const Client* client) { return client->peer() == peer; });
    const bool peerFull = int(samePeer.size()) >= MaxClientsPerPeer;
    if (!peerFull && int(m_clients.size()) < MaxClients)
        return true;
    Client* yielding = oldestSilent(peerFull ? samePeer : m_clients);
    if (!yielding)
        return false;
    yielding->drop();
    return true;
}

void IndiServer::forget(Client* client) {
    std::erase(m_clients, client);
}

// A client may be dropped while it is sent to, and leave the list.
void IndiServer::deliver(const QString& property, const QByteArray& xml) {
    const std::vector<Client*> clients = m_clients;
    for (Client* client : clients)
        if (client->wants(property))
            client->send(xml);
}

} // namespace indi

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_IndiServer.cpp"
