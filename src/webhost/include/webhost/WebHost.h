#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUdpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <any>
#include <chrono>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

class BoundedTcpServer;
class QHttpServerResponder;
class QTcpSocket;
class QWebSocket;

// The program's web server, on one address: HTTP with the bounds that keep its clients from
// taking the program's memory or its places (BoundedTcpServer), the rules that keep other
// sites' pages out (RequestSource), the hand-over of a WebSocket whose handshake passed them,
// and UDP discovery, which answers a client looking for ASCOM Alpaca servers with the HTTP port.
// HTTP itself is Qt's.
//
// Front-ends serve sites on it (serve): their paths, how they answer, their WebSocket. Neither
// the host nor a site knows any other site; the host links each to the others' pages (links).
// A request that would change something is refused when a browser says it comes from another
// site's page, and a page is read only under this host's names (a web site's own name pointed
// at this computer is refused); a call that only reads is answered to anyone. The protocols
// served here have no authentication: the host listens on the loopback address unless the user
// names another.
//
// A site may hold an answer (a connect that is to end first): the host serves other requests
// meanwhile, and the requests that come behind the held one on the same connection wait
// behind it, as HTTP answers in order, until the site releases it or HoldLimit runs out.
class WebHost : public QAbstractHttpServer {
    Q_OBJECT
public:
    static constexpr quint16 DiscoveryPort = 32227;
    // Discovery reads, and so answers, at most DiscoveryPerWindow datagrams per window; a
    // flood costs the program no more than that, and the rest is dropped by the system.
    static constexpr int DiscoveryPerWindow = 16;
    static constexpr std::chrono::milliseconds DiscoveryWindow{100};
    // A held answer waits at most this long, and is then the site's answer for that case.
    static constexpr std::chrono::milliseconds HoldLimit{60000};
    // Requests that may wait behind a held answer on one connection; one more closes the
    // connection. With BoundedTcpServer's bound on connections, this bounds all that waits.
    static constexpr int MaxWaitingPerConnection = 16;

    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Listen {
        QHostAddress address = QHostAddress(QHostAddress::LocalHost);
        quint16 port = 0;
    };

    // What answering a request needs, kept while it waits: Qt reuses its request object for
    // the connection's next request.
    struct Request {
        QHttpServerRequest::Method method = QHttpServerRequest::Method::Unknown;
        QUrl url;
        QUrlQuery query;
        QByteArray body;
        Headers headers;
    };
    struct Answer {
        int status = 200;
        QByteArray body;
        Headers headers; // Content-Type among them; Content-Length is the host's

        // Plain text, as every refusal is sent.
        static Answer text(int status, const QString& text);
    };
    // An answer its site gives later: what the site needs to give it.
    struct Held {
        std::any call;
    };
    using Reply = std::variant<Answer, Held>;

    // A front-end's part of the host.
    struct Site {
        // Its paths: this one and those below it; "/" is every path no other site serves.
        QString prefix;
        // The others' pages link to its prefix by this title; empty: no link.
        QString title;
        // A path of its that browsers read as a page: under this host's names only.
        std::function<bool(const QString& path)> isPage;
        std::function<Reply(const Request& request)> answer;
        // A held answer that waited HoldLimit.
        std::function<Answer(const std::any& call)> expired;
        // Where its WebSocket is served; empty: nowhere. A handshake there is refused, in
        // plain HTTP, when refusal says why (the socket is no longer served); accept takes a
        // socket whose handshake is done, and may still close it with the reason, which a
        // browser shows its page where it shows nothing of a refused handshake. The socket
        // stays the host's, which deletes it once it has disconnected, and with itself; the
        // site holds it by QPointer.
        QString socketPath;
        std::function<std::optional<QString>()> refusal;
        std::function<void(QWebSocket* socket)> accept;
    };

    explicit WebHost(QObject* parent = nullptr);
    ~WebHost() override;

    // Listens for HTTP and for discovery; false, with the reason, when HTTP cannot. Where
    // discovery cannot (another Alpaca server on this computer holds its port), HTTP serves
    // all the same and discoveryProblem() says why discovery is off.
    bool start(const Listen& where, QString* error, quint16 discoveryPort = DiscoveryPort);
    bool isListening() const { return m_tcp != nullptr; }
    QString discoveryProblem() const { return m_discoveryProblem; }
    // Before start: how long a request may take to arrive (BoundedTcpServer::RequestLimit).
    void setRequestLimit(std::chrono::milliseconds limit) { m_requestLimit = limit; }
    void setHoldLimit(std::chrono::milliseconds limit) { m_holdLimit = limit; }
    std::chrono::milliseconds holdLimit() const { return m_holdLimit; }
    quint16 httpPort() const { return m_httpPort; }
    QHostAddress address() const { return m_address; }
    quint16 discoveryPort() const { return m_discovery.localPort(); }
    // "http://127.0.0.1:11111/", "http://[::1]:11111/"
    QString url() const;

    // The names besides its own by which clients reach this computer, as the user gave them
    // in the section of the settings file named: a request addressed to one of them counts
    // as this host's own.
    void setHostNames(const QStringList& names, const QString& section);
    // What it refused, and why, for the log: each line begins with the name.
    void setRefusalLog(const QString& name, std::function<void(const QString& line)> log);

    // Before start or after: from then on, until owner is destroyed.
    void serve(QObject* owner, Site site);
    // Every answer the owner's site holds that answer gives now (nothing: it is held on), and
    // then the requests that waited behind each, in order, until one is held again.
    void release(const QObject* owner,
                 const std::function<std::optional<Answer>(const std::any& call)>& answer);
    // The titles and paths of the sites that have a title.
    QList<QPair<QString, QString>> links() const;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Served {
        QPointer<QObject> owner;
        Site site;
    };
    struct Waiting;

    static Request take(const QHttpServerRequest& request);
    static void write(QHttpServerResponder& responder, const Answer& answer);
    std::optional<Held> answer(const Request& request, QHttpServerResponder& responder,
                               const QObject** owner);
    const Served* servedAt(const QString& path) const;
    const Served* socketAt(const QString& path) const;
    const Served* servedBy(const QObject* owner) const;
    std::optional<QString> refusal(const Request& request) const;
    void logRefusal(const QString& line) const;
    Waiting* waitingOn(const QTcpSocket* socket) const;
    void hold(Waiting& waiting, const QObject* owner, const Held& held,
              QHttpServerResponder responder);
    void queue(Waiting& waiting, Request request, QHttpServerResponder responder);
    void answerHeld(Waiting& waiting, const Answer& answer);
    void expire(Waiting& waiting);
    void serveWebSockets();
    void takeWebSockets();
    bool bindDiscovery(const Listen& where, quint16 port, QString* error);
    void answerDiscovery();
    void newDiscoveryWindow();
    bool discoveryMayAnswer(const QHostAddress& destination, int interfaceIndex) const;

    BoundedTcpServer* m_tcp = nullptr;
    std::vector<Served> m_served;
    std::vector<QPointer<Waiting>> m_waiting; // one for each connection that held an answer
    std::chrono::milliseconds m_holdLimit = HoldLimit;
    bool m_servingWebSockets = false;
    QStringList m_hostNames;
    QString m_namesSection;
    QString m_logName;
    std::function<void(const QString&)> m_log;
    QHostAddress m_address;
    quint16 m_httpPort = 0;
    QUdpSocket m_discovery;
    QString m_discoveryProblem;
    std::chrono::milliseconds m_requestLimit;
    QByteArray m_discoveryAnswer;
    QTimer m_discoveryWindow;
    int m_discoveryLeft = DiscoveryPerWindow; // datagrams still to be read in this window
};
