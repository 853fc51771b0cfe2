#pragma once

#include "PanelProtocol.h"
#include "face/FilterWheel.h"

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
// itself is PanelPages'. The panel serves only sockets whose handshake its server has already
// checked (Host, Origin, refusal() below), and bounds what they may cost:
// - at most MaxClients at once; a newcomer beyond them is refused at its handshake;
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
    static constexpr qint64 MaxUnsentBytes = 64 * 1024;
    static constexpr std::chrono::milliseconds PingInterval{30000};

    explicit LivePanel(FilterWheel& wheel, QObject* parent = nullptr);
    ~LivePanel() override;

    // Why a newcomer cannot join now; nothing while it may.
    std::optional<QString> refusal() const;
    // A client whose handshake is done. The socket stays its server's, which deletes it once
    // it has closed; the panel closes it to drop the client.
    void take(QWebSocket* socket);
    int clients() const { return int(m_clients.size()); }

    void setPingInterval(std::chrono::milliseconds interval) { m_ping.setInterval(interval); }

private:
    struct Client {
        QPointer<QWebSocket> socket;
        bool answered = true; // the last ping's pong came
    };

    Client* clientOf(const QWebSocket* socket);
    void send(QWebSocket* socket, const QString& message);
    void broadcast(const FilterWheel::State& state);
    void heard(QWebSocket* socket, const QString& message);
    void refuse(QWebSocket* socket, const QString& intent, const QString& reason);
    FilterWheel::Result carryOut(const panelprotocol::Intent& intent);
    void drop(QWebSocket* socket, const QString& why);
    void forget(const QWebSocket* socket);
    void ping();

    FilterWheel& m_wheel;
    std::vector<Client> m_clients;
    QTimer m_ping;
};
