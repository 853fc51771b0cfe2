#include "webhost/WebHost.h"

#include "BoundedTcpServer.h"
#include "RequestSource.h"
#include "text/Printable.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <QWebSocket>
#include <algorithm>
#include <deque>

namespace {

const QByteArray DiscoveryQuestion = QByteArrayLiteral("alpacadiscovery1");

// Room in the system for a few windows' datagrams: what comes beyond that during a flood is
// dropped there, and a client asking after it is not queued behind stale questions.
constexpr int DiscoveryReceiveBuffer = 16 * 1024;

// As Qt's HTTP server takes a request to upgrade: Upgrade, and Connection: upgrade.
bool asksToUpgrade(const QHttpServerRequest& request) {
    BoundedTcpServer::RequestHead head;
    for (const auto& [name, value] : request.headers())
        head.headers.append({name, value});
    return head.asksToUpgrade();
}

bool isRead(QHttpServerRequest::Method method) {
    return method == QHttpServerRequest::Method::Get || method == QHttpServerRequest::Method::Head;
}

} // namespace

// The requests of one connection whose answers wait behind one held by a site, in the order
// they came. A child of the connection's socket, it goes when the connection goes, and what it
// holds with it: a client that went away is answered nothing.
struct WebHost::Waiting : QObject {
    struct Pending {
        Request request;
        QHttpServerResponder responder;
    };

    Waiting(QTcpSocket* socket, WebHost& host) : QObject(socket), socket(socket) {
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, this, [this, &host] { host.expire(*this); });
    }

    bool holding() const { return responder.has_value(); }

    QTcpSocket* socket;
    const QObject* owner = nullptr; // the site's that holds the answer
    Held held;
    std::optional<QHttpServerResponder> responder;
    std::deque<Pending> behind;
    QTimer limit;
    bool closing = false; // it sent more than may wait: nothing more is taken
};

WebHost::Answer WebHost::Answer::text(int status, const QString& text) {
    return {status, text.toUtf8(), {{"Content-Type", "text/plain; charset=utf-8"}}};
}

WebHost::WebHost(QObject* parent)
    : QAbstractHttpServer(parent), m_requestLimit(BoundedTcpServer::RequestLimit) {
    connect(&m_discovery, &QUdpSocket::readyRead, this, &WebHost::answerDiscovery);
    m_discoveryWindow.setSingleShot(true);
    m_discoveryWindow.setInterval(DiscoveryWindow);
    connect(&m_discoveryWindow, &QTimer::timeout, this, &WebHost::newDiscoveryWindow);
}

// The sites' sockets go before the connections under them, which are the TCP server's
// children.
WebHost::~WebHost() {
    qDeleteAll(findChildren<QWebSocket*>(Qt::FindDirectChildrenOnly));
}

bool WebHost::start(const Listen& where, QString* error, quint16 discoveryPort) {
    // Given no address, QTcpServer would listen on every interface.
    if (where.address.isNull()) {
        if (error)
            *error = QStringLiteral("no numeric address to listen on");
        return false;
    }
    auto* tcp = new BoundedTcpServer(this);
    tcp->setRequestLimit(m_requestLimit);
    connect(tcp, &BoundedTcpServer::unmaskedFrame, this, [this](const QHostAddress& peer) {
        logRefusal(QStringLiteral("the WebSocket of %1 closed with 1002: it sent a frame that was "
                                  "not masked.")
                       .arg(peer.toString()));
    });
    if (!tcp->listen(where.address, where.port)) {
        if (error)
            *error = tcp->errorString();
        delete tcp;
        return false;
    }
    m_address = where.address;
    m_httpPort = tcp->serverPort();
    bindDiscovery(where, discoveryPort, &m_discoveryProblem);
    m_discoveryAnswer =
        QJsonDocument(QJsonObject{{"AlpacaPort", m_httpPort}}).toJson(QJsonDocument::Compact);
    m_tcp = tcp;
    if (std::any_of(m_served.begin(), m_served.end(),
                    [](const Served& served) { return !served.site.socketPath.isEmpty(); }))
        serveWebSockets();
    bind(tcp);
    return true;
}

QString WebHost::url() const {
    const QString host = m_address.protocol() == QAbstractSocket::IPv6Protocol
                             ? u'[' + m_address.toString() + u']'
                             : m_address.toString();
    return QStringLiteral("http://%1:%2/").arg(host).arg(m_httpPort);
}

// Discovery on the HTTP server's interfaces only. A socket bound to one unicast address
// does not hear broadcasts, so for such an address it listens on all and answers only what
// was sent to that address or its network's broadcast.
bool WebHost::bindDiscovery(const Listen& where, quint16 port, QString* error) {
    const bool onOneAddress = !where.address.isLoopback() && where.address != QHostAddress::Any &&
                              where.address != QHostAddress::AnyIPv4 &&
                              where.address != QHostAddress::AnyIPv6;
    const QHostAddress udpAddress =
        onOneAddress ? QHostAddress(QHostAddress::AnyIPv4) : where.address;
    if (!m_discovery.bind(udpAddress, port,
                          QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        if (error)
            *error =
                QStringLiteral("discovery port %1: %2").arg(port).arg(m_discovery.errorString());
        return false;
    }
    m_discovery.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                                DiscoveryReceiveBuffer);
    return true;
}

void WebHost::setHostNames(const QStringList& names, const QString& section) {
    m_hostNames = names;
    m_namesSection = section;
}

void WebHost::setRefusalLog(const QString& name, std::function<void(const QString&)> log) {
    m_logName = name;
    m_log = std::move(log);
}

void WebHost::logRefusal(const QString& line) const {
    if (m_log)
        m_log(m_logName.isEmpty() ? line : m_logName + QStringLiteral(": ") + line);
}

void WebHost::serve(QObject* owner, Site site) {
    const bool socket = !site.socketPath.isEmpty();
    m_served.push_back({owner, std::move(site)});
    connect(owner, &QObject::destroyed, this, [this](QObject* gone) {
        std::erase_if(m_served, [gone](const Served& served) {
            return served.owner.isNull() || served.owner == gone;
        });
    });
    if (socket && m_tcp)
        serveWebSockets();
}

QList<QPair<QString, QString>> WebHost::links() const {
    QList<QPair<QString, QString>> all;
    for (const Served& served : m_served)
        if (served.owner && !served.site.title.isEmpty())
            all.append({served.site.title, served.site.prefix});
    return all;
}

// The longest prefix that holds the path; "/" holds them all.
const WebHost::Served* WebHost::servedAt(const QString& path) const {
    const Served* found = nullptr;
    for (const Served& served : m_served) {
        const QString& prefix = served.site.prefix;
        const bool holds = prefix == u"/" || path == prefix || path.startsWith(prefix + u'/');
        if (served.owner && holds && (!found || prefix.size() > found->site.prefix.size()))
            found = &served;
    }
    return found;
}

const WebHost::Served* WebHost::socketAt(const QString& path) const {
    for (const Served& served : m_served)
        if (served.owner && !served.site.socketPath.isEmpty() && path == served.site.socketPath)
            return &served;
    return nullptr;
}

const WebHost::Served* WebHost::servedBy(const QObject* owner) const {
    for (const Served& served : m_served)
        if (served.owner == owner)
            return &served;
    return nullptr;
}

// Once a socket is served, Qt's HTTP server upgrades every request that asks to be a
// WebSocket and that handleRequest takes; the TCP server's check sees each first, and only
// those it admits are taken. The handshake is refused as a change from another site's page
// would be: a browser sends the page's Origin with every WebSocket it opens, and no page of
// another site may drive the wheel. Then the site says whether it serves one more.
void WebHost::serveWebSockets() {
    if (std::exchange(m_servingWebSockets, true))
        return;
    m_tcp->setUpgradeCheck([this](const BoundedTcpServer::RequestHead& head)
                               -> std::optional<BoundedTcpServer::Refusal> {
        const QString path = head.path();
        const auto refused = [&](int status, const QString& reason) {
            logRefusal(QStringLiteral("a WebSocket for %1 refused: %2")
                           .arg(printable(path.left(200)), reason));
            return BoundedTcpServer::Refusal{status, reason};
        };
        const Served* served = socketAt(path);
        if (!served)
            return refused(
                404,
                QStringLiteral("No WebSocket is served at '%1'.").arg(printable(path.left(200))));
        if (head.method != "GET" ||
            head.values("upgrade").value(0).compare("websocket", Qt::CaseInsensitive) != 0 ||
            head.values("sec-websocket-key").size() != 1 ||
            head.values("sec-websocket-version") != QList<QByteArray>{"13"})
            return refused(400, QStringLiteral("A WebSocket's handshake is a GET with Upgrade: "
                                               "websocket, one Sec-WebSocket-Key and "
                                               "Sec-WebSocket-Version: 13."));
        Headers headers;
        for (const auto& [name, value] : head.headers)
            headers.append({name, value});
        const webhost::ServerNames names =
            webhost::serverNames(m_address, m_hostNames, m_namesSection);
        if (const std::optional<QString> foreign = webhost::refuseForeignSource(headers, names))
            return refused(403, *foreign);
        if (served->site.refusal)
            if (const std::optional<QString> full = served->site.refusal())
                return refused(503, *full);
        return std::nullopt;
    });
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &WebHost::takeWebSockets);
}

// Each socket stays the host's child: its connection is the TCP server's, and must not go
// before it.
void WebHost::takeWebSockets() {
    while (hasPendingWebSocketConnections()) {
        QWebSocket* socket = nextPendingWebSocketConnection().release();
        socket->setParent(this);
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        const Served* served = socketAt(socket->requestUrl().path());
        if (served && served->site.accept)
            served->site.accept(socket);
        else
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                          QStringLiteral("No WebSocket is served here."));
    }
}

bool WebHost::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    // Taken, Qt's HTTP server upgrades it; nothing may be written meanwhile.
    if (m_tcp && m_tcp->upgradeAdmitted(socket))
        return true;
    QHttpServerResponder responder = makeResponder(request, socket);
    // One the TCP server's check did not see as such: answered, and not upgraded.
    if (m_servingWebSockets && asksToUpgrade(request)) {
        write(responder, Answer::text(400, QStringLiteral("This request cannot be upgraded.")));
        return false;
    }
    Waiting* waiting = waitingOn(socket);
    if (waiting && waiting->holding()) {
        queue(*waiting, take(request), std::move(responder));
        return true;
    }
    const QObject* owner = nullptr;
    const std::optional<Held> held = answer(take(request), responder, &owner);
    if (!held)
        return true;
    if (!waiting) {
        waiting = new Waiting(socket, *this);
        std::erase_if(m_waiting, [](const QPointer<Waiting>& gone) { return gone.isNull(); });
        m_waiting.push_back(waiting);
    }
    hold(*waiting, owner, *held, std::move(responder));
    return true;
}

WebHost::Request WebHost::take(const QHttpServerRequest& request) {
    return {request.method(), request.url(), request.query(), request.body(), request.headers()};
}

// As QHttpServerResponder writes an answer whose headers it is given in a list.
void WebHost::write(QHttpServerResponder& responder, const Answer& answer) {
    responder.writeStatusLine(QHttpServerResponder::StatusCode(answer.status));
    for (const auto& [name, value] : answer.headers)
        responder.writeHeader(name, value);
    responder.writeHeader("Content-Length", QByteArray::number(answer.body.size()));
    responder.writeBody(answer.body);
}

// Answered at once, or held by the site that owner names.
std::optional<WebHost::Held>
WebHost::answer(const Request& request, QHttpServerResponder& responder, const QObject** owner) {
    if (const std::optional<QString> refused = refusal(request)) {
        write(responder, Answer::text(403, *refused));
        return std::nullopt;
    }
    const QString path = request.url.path();
    const Served* served = servedAt(path);
    if (!served || !served->site.answer) {
        write(
            responder,
            Answer::text(404, QStringLiteral("No page '%1' here.").arg(printable(path.left(200)))));
        return std::nullopt;
    }
    const QPointer<QObject> site = served->owner;
    Reply reply = served->site.answer(request);
    if (const Answer* now = std::get_if<Answer>(&reply)) {
        write(responder, *now);
        return std::nullopt;
    }
    *owner = site.data();
    return std::get<Held>(std::move(reply));
}

// Reads of a call change nothing; anything else may, and must come from where it belongs.
// Pages show the wheel: they are read only under a name of this host, never under a web
// site's own name pointed at this computer.
std::optional<QString> WebHost::refusal(const Request& request) const {
    const QString path = request.url.path();
    const Served* served = servedAt(path);
    const bool read = isRead(request.method);
    const bool page = served && served->site.isPage && served->site.isPage(path);
    if (read && !page)
        return std::nullopt;
    // Asked anew each time: an address this computer is given later is its own too.
    const webhost::ServerNames names = webhost::serverNames(m_address, m_hostNames, m_namesSection);
    const std::optional<QString> refused =
        read ? webhost::refuseForeignHost(request.headers, names)
             : webhost::refuseForeignSource(request.headers, names);
    if (refused)
        logRefusal(QStringLiteral("a request to %1 refused: %2").arg(printable(path), *refused));
    return refused;
}

WebHost::Waiting* WebHost::waitingOn(const QTcpSocket* socket) const {
    for (const QPointer<Waiting>& waiting : m_waiting)
        if (waiting && waiting->socket == socket)
            return waiting;
    return nullptr;
}

void WebHost::hold(Waiting& waiting, const QObject* owner, const Held& held,
                   QHttpServerResponder responder) {
    waiting.owner = owner;
    waiting.held = held;
    waiting.responder.emplace(std::move(responder));
    waiting.limit.start(m_holdLimit);
    if (m_tcp)
        m_tcp->holdAnswer(waiting.socket);
}

// A connection that sends more than may wait is closed, from the event loop, where Qt's
// handler is no longer reading from it.
void WebHost::queue(Waiting& waiting, Request request, QHttpServerResponder responder) {
    if (waiting.closing)
        return;
    if (int(waiting.behind.size()) < MaxWaitingPerConnection) {
        waiting.behind.push_back({std::move(request), std::move(responder)});
        return;
    }
    waiting.closing = true;
    QTcpSocket* socket = waiting.socket;
    QTimer::singleShot(0, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

void WebHost::release(const QObject* owner,
                      const std::function<std::optional<Answer>(const std::any& call)>& answer) {
    const std::vector<QPointer<Waiting>> waiting = m_waiting;
    for (const QPointer<Waiting>& one : waiting)
        if (one && one->holding() && one->owner == owner)
            if (const std::optional<Answer> now = answer(one->held.call))
                answerHeld(*one, *now);
}

// A site that has gone gives no answer: its client is told that the answer will not come.
void WebHost::expire(Waiting& waiting) {
    const Served* served = servedBy(waiting.owner);
    answerHeld(waiting, served && served->site.expired
                            ? served->site.expired(waiting.held.call)
                            : Answer::text(503, QStringLiteral("This is no longer served.")));
}

// The held answer, then those that waited behind it, in order, until one waits again. A
// connection closed meanwhile, whose socket is not yet gone, is answered nothing, and what
// waited behind on it is not carried out.
void WebHost::answerHeld(Waiting& waiting, const Answer& held) {
    waiting.limit.stop();
    if (waiting.socket->state() != QAbstractSocket::ConnectedState) {
        waiting.responder.reset();
        waiting.behind.clear();
        return;
    }
    write(*waiting.responder, held);
    waiting.responder.reset();
    if (m_tcp)
        m_tcp->answerGiven(waiting.socket);
    while (!waiting.behind.empty()) {
        Waiting::Pending next = std::move(waiting.behind.front());
        waiting.behind.pop_front();
        const QObject* owner = nullptr;
        if (const std::optional<Held> again = answer(next.request, next.responder, &owner)) {
            hold(waiting, owner, *again, std::move(next.responder));
            return;
        }
    }
}

// handleRequest answers every request that is not upgraded. Qt calls this after it for a
// request that asked to upgrade and was not taken, and then closes the connection: the
// answer is written.
void WebHost::missingHandler(const QHttpServerRequest&, QTcpSocket*) {}

// Reads what this window still allows. A datagram left unread silences the socket's read
// notification until one is read, so the next window reads without waiting for it.
void WebHost::answerDiscovery() {
    while (m_discoveryLeft > 0 && m_discovery.hasPendingDatagrams()) {
        --m_discoveryLeft;
        if (!m_discoveryWindow.isActive())
            m_discoveryWindow.start();
        // One byte more than the question: a longer datagram is read cut, and is no question.
        const QNetworkDatagram datagram = m_discovery.receiveDatagram(DiscoveryQuestion.size() + 1);
        if (datagram.data() == DiscoveryQuestion &&
            discoveryMayAnswer(datagram.destinationAddress(), datagram.interfaceIndex()))
            m_discovery.writeDatagram(m_discoveryAnswer, datagram.senderAddress(),
                                      quint16(datagram.senderPort()));
    }
}

void WebHost::newDiscoveryWindow() {
    m_discoveryLeft = DiscoveryPerWindow;
    answerDiscovery();
}

bool WebHost::discoveryMayAnswer(const QHostAddress& destination, int interfaceIndex) const {
    if (m_discovery.localAddress() == m_address || destination.isNull())
        return true; // bound to the HTTP server's own address, or no packet information
    if (destination == m_address)
        return true;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces())
        for (const QNetworkAddressEntry& entry : interface.addressEntries())
            if (entry.ip() == m_address)
                return destination == entry.broadcast() ||
                       (destination == QHostAddress::Broadcast &&
                        interface.index() == interfaceIndex);
    return false;
}

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "webhost/moc_WebHost.cpp"
