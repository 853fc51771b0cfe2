#pragma once

#include "PanelProtocol.h"
#include "face/FilterWheel.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <optional>
#include <vector>

class QWebSocket;

// The wheel's hand panel live in browsers: each client's WebSocket is sent the wheel's state
// when it joins and whenever it changes, and what a client presses goes to the face as the
// intent it is; a refusal is told to that client alone, and to the log in bounds. The page
// itself is PanelPages'. Every client is sent a beat every BeatInterval besides, so that a page
// that hears nothing for a few of them knows that it no longer hears the program. The panel
// serves only sockets whose handshake its server has already checked (Host, Origin), and
// bounds what they may cost:
// - at most MaxClients at once, and MaxClientsPerPeer from one address, so that one neighbour
//   cannot take every place; a newcomer beyond them is closed at once (1008) with the reason,
//   which a browser's page can show, where a refused handshake would tell it nothing;
// - a client that does not read what it is sent (more than MaxUnsentBytes waiting) is dropped
//   rather than buffered for;
// - a message longer than MaxIntentBytes closes the socket, with the reason; a message that
//   is no intent is refused with the reason;
// - a client that answers no ping within PingInterval is dropped, so that the places of
//   browsers gone without a word come free.
class LivePanel : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxClients = 16;
    static constexpr int MaxClientsPerPeer = 4;
    static constexpr qint64 MaxUnsentBytes = 64 * 1024;
    static constexpr std::chrono::milliseconds PingInterval{30000};
    static constexpr std::chrono::milliseconds BeatInterval{2000};

    explicit LivePanel(FilterWheel& wheel, QObject* parent = nullptr);
    ~LivePanel() override;

    // Why a newcomer from that address cannot join now; nothing while it may. Short enough
    // for a WebSocket's close frame.
    std::optional<QString> refusal(const QHostAddress& peer) const;
    // A client whose handshake is done. The socket stays its server's, which deletes it once
    // it has closed; the panel closes it to drop the client.
    void take(QWebSocket* socket);
    int clients() const { return int(m_clients.size()); }

    void setPingInterval(std::chrono::milliseconds interval) { m_ping.setInterval(interval); }
    void setBeatInterval(std::chrono::milliseconds interval) { m_beat.setInterval(interval); }

private:
    struct Client {
        QPointer<QWebSocket> socket;
        QHostAddress peer;
        bool answered = true; // the last ping's pong came
    };

    Client* clientOf(const QWebSocket* socket);
    void send(QWebSocket* socket, const QString& message);
    void broadcast(const FilterWheel::State& state);
    void sendAll(const QString& message);
    void heard(QWebSocket* socket, const QString& message);
    void refuse(QWebSocket* socket, const QString& intent, const QString& reason);
    FilterWheel::Result carryOut(const panelprotocol::Intent& intent);
    void drop(QWebSocket* socket, const QString& why);
    void forget(const QWebSocket* socket);
    void ping();
    void beat();

    FilterWheel& m_wheel;
    std::vector<Client> m_clients;
    QTimer m_ping;
    QTimer m_beat;
};
