#pragma once

#include "AlpacaRequest.h"
#include "BoundedTcpServer.h"
#include "FilterWheelDevice.h"
#include "RequestSource.h"
#include "SetupPages.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTimer>
#include <QUdpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

// The ASCOM Alpaca server of the running panel: the management API, the filter wheel as
// device 0, its setup pages and UDP discovery, on one address. HTTP itself is Qt's; what comes in
// is parsed by the Alpaca rules and answered at once, as JSON, or refused with a plain-text reason.
// One answer waits: setting Connected to True is answered once the connect has ended, as
// clients that set it expect; the server serves other requests meanwhile, and the requests
// that come behind it on the same connection wait behind it, as HTTP answers in order.
// The protocol has no authentication: the server listens on the loopback address unless the
// user names another, and a request that would change something is refused when a browser
// says it comes from another site's page (see RequestSource).
// Another front-end may be served beside it (host): its pages, and a WebSocket whose handshake
// is checked as a change is, before it is accepted.
class AlpacaServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    static constexpr quint16 DiscoveryPort = 32227;
    // Discovery reads, and so answers, at most DiscoveryPerWindow datagrams per window; a
    // flood costs the program no more than that, and the rest is dropped by the system.
    static constexpr int DiscoveryPerWindow = 16;
    static constexpr std::chrono::milliseconds DiscoveryWindow{100};
    // An answer held for a connect waits at most this long, and then says that the connect
    // goes on. The face bounds each step of its own connect, but a connect made at the panel
    // may wait on a box for its user.
    static constexpr std::chrono::milliseconds HoldLimit{60000};
    // Requests that may wait behind a held answer on one connection; one more closes the
    // connection. With BoundedTcpServer's bound on connections, this bounds all that waits.
    static constexpr int MaxWaitingPerConnection = 16;

    struct Listen {
        QHostAddress address = QHostAddress(QHostAddress::LocalHost);
        quint16 port = 0;
    };

    // A page of a front-end served beside Alpaca's.
    struct HostedPage {
        QByteArray contentType;
        QByteArray body;
        QByteArray contentSecurityPolicy;
    };
    // A front-end served beside Alpaca's: its pages, read by GET under this server's names only
    // (as the setup pages are), and its WebSocket. A handshake for the socket is refused, with
    // the reason and before anything of it is accepted, when it comes from another site's page
    // or names a host that is not this server's (as a change is), or when the front-end's
    // refusal says so (it serves as many as it may). The setup pages link to its pages.
    struct Hosted {
        QString title;  // the setup pages' link to its pages
        QString prefix; // its pages: this path and every path below it
        std::function<std::optional<HostedPage>(const QString& path)> page; // nothing: none
        QString socketPath; // where its WebSocket is served; empty: nowhere
        std::function<std::optional<QString>()> refusal;
        // A socket whose handshake is done. It stays this server's, which deletes it once it
        // has disconnected, and with itself; the front-end holds it by QPointer.
        std::function<void(QWebSocket* socket)> accept;
    };

    // The unique ID is derived from the seed (the device behind port 1), so that it stays
    // the same from run to run for the same port map.
    AlpacaServer(FilterWheelDevice& device, const QString& uniqueIdSeed, QObject* parent = nullptr);
    ~AlpacaServer() override;

    // Listens for HTTP and for discovery; false, with the reason, when HTTP cannot. Where
    // discovery cannot (another Alpaca server on this computer holds its port), HTTP serves
    // all the same and discoveryProblem() says why discovery is off.
    bool start(const Listen& where, QString* error, quint16 discoveryPort = DiscoveryPort);
    QString discoveryProblem() const { return m_discoveryProblem; }
    // Before start: how long a request may take to arrive (BoundedTcpServer::RequestLimit).
    void setRequestLimit(std::chrono::milliseconds limit) { m_requestLimit = limit; }
    void setHoldLimit(std::chrono::milliseconds limit) { m_holdLimit = limit; }
    quint16 httpPort() const { return m_httpPort; }
    QHostAddress address() const { return m_address; }
    quint16 discoveryPort() const { return m_discovery.localPort(); }
    QString uniqueId() const { return m_uniqueId; }

    // What the setup pages show beside the wheel: the wheel's other network devices, one line
    // each, and where each mapped port number leads; and the names besides its own by which
    // clients reach this computer.
    void setSetup(const QStringList& alsoServed, const QString& portMap,
                  const QStringList& hostNames = {});
    // Before start or after: from then on.
    void host(Hosted hosted);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    // What answering a request needs, kept while it waits: Qt reuses its request object for
    // the connection's next request.
    struct Taken {
        QHttpServerRequest::Method method = QHttpServerRequest::Method::Unknown;
        QUrl url;
        QUrlQuery query;
        QByteArray body;
        alpaca::Headers headers;
    };
    struct Pending {
        Taken request;
        QHttpServerResponder responder;
    };
    struct Waiting;

    static Taken take(const QHttpServerRequest& request);
    static alpaca::HttpRequest alpacaRequest(const Taken& request);
    std::optional<alpaca::Call> answer(const Taken& request, QHttpServerResponder& responder);
    Waiting* waitingOn(const QTcpSocket* socket) const;
    void hold(Waiting& waiting, const alpaca::Call& call, QHttpServerResponder responder);
    void queue(Waiting& waiting, Pending pending);
    void connectMayHaveEnded();
    void answerHeld(Waiting& waiting, const FilterWheelDevice::Answer& ended);
    std::optional<QString> refusal(const Taken& request) const;
    void answerPage(SetupPages::Page page, const Taken& request, QHttpServerResponder& responder);
    const Hosted* hostedAt(const QString& path) const;
    const Hosted* hostedSocketAt(const QString& path) const;
    void answerHosted(const Hosted& hosted, const Taken& request, QHttpServerResponder& responder);
    std::optional<BoundedTcpServer::Refusal>
    upgradeRefusal(const BoundedTcpServer::RequestHead& head) const;
    void serveWebSockets();
    void takeWebSockets();
    FilterWheelDevice::Answer management(const QString& member) const;
    QByteArray json(const alpaca::Call& call, const FilterWheelDevice::Answer& answer);
    bool bindDiscovery(const Listen& where, quint16 port, QString* error);
    void answerDiscovery();
    void newDiscoveryWindow();
    bool discoveryMayAnswer(const QHostAddress& destination, int interfaceIndex) const;

    FilterWheelDevice& m_device;
    BoundedTcpServer* m_tcp = nullptr;
    std::vector<QPointer<Waiting>> m_waiting; // one for each connection that held an answer
    bool m_releaseDue = false;
    std::chrono::milliseconds m_holdLimit = HoldLimit;
    SetupPages m_pages;
    SetupPages::Server m_setup;
    std::vector<Hosted> m_hosted;
    bool m_servingWebSockets = false;
    QString m_uniqueId;
    QStringList m_hostNames;
    QHostAddress m_address;
    quint16 m_httpPort = 0;
    quint32 m_serverTransaction = 0;
    QUdpSocket m_discovery;
    QString m_discoveryProblem;
    std::chrono::milliseconds m_requestLimit = BoundedTcpServer::RequestLimit;
    QByteArray m_discoveryAnswer;
    QTimer m_discoveryWindow;
    int m_discoveryLeft = DiscoveryPerWindow; // datagrams still to be read in this window
};
