#include "LivePanel.h"

#include "text/Printable.h"

#include <QWebSocket>
#include <algorithm>

using panelprotocol::Intent;
using panelprotocol::Key;
using panelprotocol::Malformed;

LivePanel::LivePanel(FilterWheel& wheel, QObject* parent) : QObject(parent), m_wheel(wheel) {
    connect(&wheel, &FilterWheel::changed, this, &LivePanel::broadcast);
    m_ping.setInterval(PingInterval);
    connect(&m_ping, &QTimer::timeout, this, &LivePanel::ping);
    m_beat.setInterval(BeatInterval);
    connect(&m_beat, &QTimer::timeout, this, &LivePanel::beat);
}

// The browsers are told that the program ends, where their sockets are still there.
LivePanel::~LivePanel() {
    for (const Client& client : m_clients)
        if (client.socket)
            client.socket->close(QWebSocketProtocol::CloseCodeGoingAway,
                                 QStringLiteral("The program serving the panel ends."));
}

std::optional<QString> LivePanel::refusal(const QHostAddress& peer) const {
    if (clients() >= MaxClients)
        return QStringLiteral("The live panel is full: it serves %1 browsers at once. Close one "
                              "of them, or try again later.")
            .arg(MaxClients);
    const auto fromPeer = std::count_if(m_clients.begin(), m_clients.end(),
                                        [&](const Client& c) { return c.peer.isEqual(peer); });
    if (fromPeer >= MaxClientsPerPeer)
        return QStringLiteral("The live panel is full for this address: it serves %1 browsers "
                              "from one address. Close one of them.")
            .arg(MaxClientsPerPeer);
    return std::nullopt;
}

// Refused after the handshake rather than at it: a browser tells its page the reason of a
// close, and nothing of a refused handshake.
void LivePanel::take(QWebSocket* socket) {
    const QHostAddress peer = socket->peerAddress();
    if (const std::optional<QString> full = refusal(peer)) {
        m_wheel.refused(QStringLiteral("Live panel: the browser at %1 was turned away: %2")
                            .arg(peer.toString(), *full));
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, *full);
        return;
    }
    socket->setMaxAllowedIncomingMessageSize(panelprotocol::MaxIntentBytes);
    socket->setMaxAllowedIncomingFrameSize(panelprotocol::MaxIntentBytes);
    m_clients.push_back({socket, peer, true});
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString& message) { heard(socket, message); });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket] {
        refuse(socket, QString(),
               QStringLiteral("The panel takes text messages: intents in JSON such as "
                              "{\"intent\":\"next\"}."));
    });
    connect(socket, &QWebSocket::pong, this, [this, socket] {
        if (Client* client = clientOf(socket))
            client->answered = true;
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
            m_wheel.refused(QStringLiteral("Live panel: a message longer than %1 bytes from %2 "
                                           "was refused, and its socket closed.")
                                .arg(panelprotocol::MaxIntentBytes)
                                .arg(socket->peerAddress().toString()));
        forget(socket);
    });
    if (!m_ping.isActive())
        m_ping.start();
    if (!m_beat.isActive())
        m_beat.start();
    send(socket, panelprotocol::stateMessage(m_wheel.state()));
}

LivePanel::Client* LivePanel::clientOf(const QWebSocket* socket) {
    const auto found = std::find_if(m_clients.begin(), m_clients.end(),
                                    [socket](const Client& c) { return c.socket == socket; });
    return found == m_clients.end() ? nullptr : &*found;
}

// What the socket cannot hand to the system waits in its buffer; a client that lets that grow
// is not reading, and is dropped before it costs the program more.
void LivePanel::send(QWebSocket* socket, const QString& message) {
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    socket->sendTextMessage(message);
    if (socket->bytesToWrite() > MaxUnsentBytes)
        drop(socket, QStringLiteral("it did not read what it was sent (more than %1 KiB waited)")
                         .arg(MaxUnsentBytes / 1024));
}

void LivePanel::broadcast(const FilterWheel::State& state) {
    sendAll(panelprotocol::stateMessage(state));
}

// A page that hears nothing for a few beats says that it no longer hears the program: the
// program stopped, or the network between them.
void LivePanel::beat() {
    sendAll(panelprotocol::beatMessage(std::chrono::milliseconds(m_beat.interval())));
}

void LivePanel::sendAll(const QString& message) {
    if (m_clients.empty())
        return;
    // Sending may drop a client, and so change the list.
    std::vector<QPointer<QWebSocket>> sockets;
    for (const Client& client : m_clients)
        sockets.push_back(client.socket);
    for (const QPointer<QWebSocket>& socket : sockets)
        send(socket, message);
}

void LivePanel::heard(QWebSocket* socket, const QString& message) {
    const auto parsed = panelprotocol::parseIntent(message);
    if (const auto* malformed = std::get_if<Malformed>(&parsed))
        return refuse(socket, QString(), malformed->reason);
    const Intent& intent = std::get<Intent>(parsed);
    const FilterWheel::Result result = carryOut(intent);
    if (!result.ok())
        refuse(socket, panelprotocol::nameOf(intent.key), result.text);
}

// Told to the client that asked, and to the log in bounds; no other client hears of it.
void LivePanel::refuse(QWebSocket* socket, const QString& intent, const QString& reason) {
    m_wheel.refused(QStringLiteral("Live panel: %1 refused: %2")
                        .arg(intent.isEmpty() ? QStringLiteral("a message") : intent, reason));
    send(socket, panelprotocol::refusalMessage(intent, reason));
}

FilterWheel::Result LivePanel::carryOut(const Intent& intent) {
    switch (intent.key) {
    case Key::Connect:
        return m_wheel.connectWheel();
    case Key::Disconnect:
        return m_wheel.disconnectWheel();
    case Key::Home:
        return m_wheel.home();
    case Key::Next:
        return m_wheel.next();
    case Key::Back:
        return m_wheel.back();
    case Key::GoTo:
        return m_wheel.goTo(intent.slot);
    }
    return FilterWheel::Result::failure(FilterWheel::Status::InvalidValue,
                                        QStringLiteral("The panel has no such key."));
}

// Closed at once: a client that does not read would not read a closing word either.
void LivePanel::drop(QWebSocket* socket, const QString& why) {
    m_wheel.refused(QStringLiteral("Live panel: the browser at %1 was dropped: %2.")
                        .arg(socket->peerAddress().toString(), why));
    forget(socket);
    socket->abort();
}

void LivePanel::forget(const QWebSocket* socket) {
    std::erase_if(m_clients, [socket](const Client& c) { return !c.socket || c.socket == socket; });
    if (m_clients.empty()) {
        m_ping.stop();
        m_beat.stop();
    }
}

// A browser answers pings by itself, even for a page in the background; no answer within a
// whole interval means that the browser, or the network to it, has gone.
void LivePanel::ping() {
    std::vector<QPointer<QWebSocket>> silent;
    std::vector<QPointer<QWebSocket>> answering;
    for (Client& client : m_clients) {
        if (!client.socket)
            continue;
        (client.answered ? answering : silent).push_back(client.socket);
        client.answered = false;
    }
    // Pinging or dropping one may change the list.
    for (const QPointer<QWebSocket>& socket : silent)
        if (socket)
            drop(socket,
                 QStringLiteral("it answered no ping for %1 s").arg(m_ping.interval() / 1000.0));
    for (const QPointer<QWebSocket>& socket : answering)
        if (socket)
            socket->ping();
}
