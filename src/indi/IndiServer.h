#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <chrono>
#include <vector>

namespace indi {

class WheelDevice;

// The INDI device's TCP server: every client its own stream of elements, each answered by
// the device, and every change the device publishes sent to each client that asked for it.
// Clients hold their connection for a whole session and may send nothing for hours once they
// have asked for the properties (a hub may even connect well before it asks), so silence is
// no fault, and a client that has spoken keeps its place. What is bounded:
// - at most MaxClients connections, and MaxClientsPerPeer from one address. A newcomer that
//   finds no place takes that of the oldest connection that has not yet sent a whole element
//   (its own address's, when that address holds all it may); where every one has, the
//   newcomer is told so and closed;
// - an element must arrive whole within ElementLimit of its first byte, and may not be larger
//   than ElementReader::MaxElementBytes;
// - a client that does not read what it is sent is closed once MaxUnsentBytes wait for it.
// Malformed XML, or an element too large or too slow, ends the connection with a message that
// says why.
class IndiServer : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxClients = 32;
    static constexpr int MaxClientsPerPeer = 16;
    static constexpr qint64 MaxUnsentBytes = 1024 * 1024;
    static constexpr std::chrono::milliseconds ElementLimit{5000};

    explicit IndiServer(WheelDevice& device, QObject* parent = nullptr);
    ~IndiServer() override;

    // False, with the reason, when it cannot listen; a null address is refused rather than
    // taken as every interface.
    bool listen(const QHostAddress& address, quint16 port, QString* error);
    quint16 port() const { return m_tcp.serverPort(); }
    // For clients that come from now on: a shorter limit lets a test see a slow element
    // closed without waiting the whole of ElementLimit.
    void setElementLimit(std::chrono::milliseconds limit) { m_elementLimit = limit; }
    int clients() const { return int(m_clients.size()); }

private:
    class Client;

    void accept();
    bool makeRoomFor(const QHostAddress& peer);
    void forget(Client* client);
    void deliver(const QString& property, const QByteArray& xml);

    WheelDevice& m_device;
    QTcpServer m_tcp;
    std::vector<Client*> m_clients; // in the order they came
    std::chrono::milliseconds m_elementLimit = ElementLimit;
};

} // namespace indi
