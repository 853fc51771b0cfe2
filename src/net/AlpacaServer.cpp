#include "AlpacaServer.h"

#include "BoundedTcpServer.h"
#include "SetupHtml.h"
#include "Version.h"
#include "text/Printable.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QSysInfo>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QUuid>
#include <deque>

namespace {

// The namespace of this program's device IDs (a fixed random UUID).
const QUuid IdNamespace(QStringLiteral("{5d0c6a4e-8f1b-4b52-9a3e-2c7f1e0b9d64}"));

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

} // namespace

// The requests of one connection whose answers wait behind one held for a connect, in the
// order they came. A child of the connection's socket, it goes when the connection goes, and
// what it holds with it: a client that went away is answered nothing.
struct AlpacaServer::Waiting : QObject {
    Waiting(QTcpSocket* socket, AlpacaServer& server) : QObject(socket), socket(socket) {
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, this, [this, &server] {
            server.answerHeld(*this, {std::nullopt, FilterWheelDevice::DriverError,
                                      QStringLiteral("The connect had not ended within %1 s; it "
                                                     "goes on, and Connecting says when it has.")
                                          .arg(limit.interval() / 1000.0),
                                      false});
        });
    }

    bool holding() const { return responder.has_value(); }

    QTcpSocket* socket;
    alpaca::Call held;
    std::optional<QHttpServerResponder> responder;
    std::deque<Pending> behind;
    QTimer limit;
    bool closing = false; // it sent more than may wait: nothing more is taken
};

alpaca::HttpRequest AlpacaServer::alpacaRequest(const Taken& request) {
    alpaca::HttpRequest taken;
    switch (request.method) {
    case QHttpServerRequest::Method::Get:
        taken.method = alpaca::Method::Get;
        break;
    case QHttpServerRequest::Method::Put:
        taken.method = alpaca::Method::Put;
        break;
    default:
        taken.method = alpaca::Method::Other;
        break;
    }
    taken.path = request.url.path();
    taken.query = request.query.queryItems(QUrl::FullyDecoded);
    taken.body = request.body;
    return taken;
}

AlpacaServer::AlpacaServer(FilterWheelDevice& device, const QString& uniqueIdSeed, QObject* parent)
    : QAbstractHttpServer(parent), m_device(device), m_pages(device.wheel()),
      m_uniqueId(QUuid::createUuidV5(IdNamespace, QStringLiteral("filterwheel:") + uniqueIdSeed)
                     .toString(QUuid::WithoutBraces)) {
    connect(&m_discovery, &QUdpSocket::readyRead, this, &AlpacaServer::answerDiscovery);
    m_discoveryWindow.setSingleShot(true);
    m_discoveryWindow.setInterval(DiscoveryWindow);
    connect(&m_discoveryWindow, &QTimer::timeout, this, &AlpacaServer::newDiscoveryWindow);
    connect(&device.wheel(), &FilterWheel::changed, this, &AlpacaServer::connectMayHaveEnded);
}

// The hosted front-ends' sockets go before the connections under them, which are the TCP
// server's children.
AlpacaServer::~AlpacaServer() {
    qDeleteAll(findChildren<QWebSocket*>(Qt::FindDirectChildrenOnly));
}

bool AlpacaServer::start(const Listen& where, QString* error, quint16 discoveryPort) {
    // Given no address, QTcpServer would listen on every interface.
    if (where.address.isNull()) {
        if (error)
            *error = QStringLiteral("no numeric address to listen on");
        return false;
    }
    auto* tcp = new BoundedTcpServer(this);
    tcp->setRequestLimit(m_requestLimit);
    if (!tcp->listen(where.address, where.port)) {
        if (error)
            *error = tcp->errorString();
        delete tcp;
        return false;
    }
    m_address = where.address;
    m_httpPort = tcp->serverPort();
    bindDiscovery(where, discoveryPort, &m_discoveryProblem);
    const QString host = where.address.protocol() == QAbstractSocket::IPv6Protocol
                             ? u'[' + where.address.toString() + u']'
                             : where.address.toString();
    m_setup.alpaca = QStringLiteral("http://%1:%2/").arg(host).arg(m_httpPort);
    m_setup.discovery = m_discoveryProblem.isEmpty()
                            ? QStringLiteral("on UDP port %1").arg(m_discovery.localPort())
                            : QStringLiteral("off: ") + m_discoveryProblem;
    m_pages.setServer(m_setup);
    m_discoveryAnswer =
        QJsonDocument(QJsonObject{{"AlpacaPort", m_httpPort}}).toJson(QJsonDocument::Compact);
    m_tcp = tcp;
    if (std::any_of(m_hosted.begin(), m_hosted.end(),
                    [](const Hosted& hosted) { return !hosted.socketPath.isEmpty(); }))
        serveWebSockets();
    bind(tcp);
    return true;
}

// Discovery on the HTTP server's interfaces only. A socket bound to one unicast address
// does not hear broadcasts, so for such an address it listens on all and answers only what
// was sent to that address or its network's broadcast.
bool AlpacaServer::bindDiscovery(const Listen& where, quint16 port, QString* error) {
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

void AlpacaServer::setSetup(const QStringList& alsoServed, const QString& portMap,
                            const QStringList& hostNames) {
    m_setup.alsoServed = alsoServed;
    m_setup.portMap = portMap;
    m_hostNames = hostNames;
    m_pages.setServer(m_setup);
}

void AlpacaServer::host(Hosted hosted) {
    m_setup.links.append({hosted.title, hosted.prefix});
    m_pages.setServer(m_setup);
    const bool socket = !hosted.socketPath.isEmpty();
    m_hosted.push_back(std::move(hosted));
    if (socket && m_tcp)
        serveWebSockets();
}

// Once a socket is served, Qt's HTTP server upgrades every request that asks to be a
// WebSocket and that handleRequest takes; the TCP server's check sees each first, and only
// those it admits are taken.
void AlpacaServer::serveWebSockets() {
    if (std::exchange(m_servingWebSockets, true))
        return;
    m_tcp->setUpgradeCheck(
        [this](const BoundedTcpServer::RequestHead& head) { return upgradeRefusal(head); });
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this,
            &AlpacaServer::takeWebSockets);
}

// The handshake is refused as a change from another site's page would be: a browser sends
// the page's Origin with every WebSocket it opens, and no page of another site may drive the
// wheel. Then the front-end says whether it serves one more.
std::optional<BoundedTcpServer::Refusal>
AlpacaServer::upgradeRefusal(const BoundedTcpServer::RequestHead& head) const {
    const QString path = head.path();
    const auto refused = [&](int status, const QString& reason) {
        m_device.wheel().refused(QStringLiteral("Alpaca: a WebSocket for %1 refused: %2")
                                     .arg(printable(path.left(200)), reason));
        return BoundedTcpServer::Refusal{status, reason};
    };
    const Hosted* hosted = hostedSocketAt(path);
    if (!hosted)
        return refused(
            404, QStringLiteral("No WebSocket is served at '%1'.").arg(printable(path.left(200))));
    if (head.method != "GET" ||
        head.values("upgrade").value(0).compare("websocket", Qt::CaseInsensitive) != 0 ||
        head.values("sec-websocket-key").size() != 1 ||
        head.values("sec-websocket-version") != QList<QByteArray>{"13"})
        return refused(400, QStringLiteral("A WebSocket's handshake is a GET with Upgrade: "
                                           "websocket, one Sec-WebSocket-Key and "
                                           "Sec-WebSocket-Version: 13."));
    alpaca::Headers headers;
    for (const auto& [name, value] : head.headers)
        headers.append({name, value});
    const alpaca::ServerNames names = alpaca::serverNames(m_address, m_hostNames);
    if (const std::optional<QString> foreign = alpaca::refuseForeignSource(headers, names))
        return refused(403, *foreign);
    if (hosted->refusal)
        if (const std::optional<QString> full = hosted->refusal())
            return refused(503, *full);
    return std::nullopt;
}

// Each socket stays the server's child: its connection is the TCP server's, and must not go
// before it.
void AlpacaServer::takeWebSockets() {
    while (hasPendingWebSocketConnections()) {
        QWebSocket* socket = nextPendingWebSocketConnection().release();
        socket->setParent(this);
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        const Hosted* hosted = hostedSocketAt(socket->requestUrl().path());
        if (hosted && hosted->accept)
            hosted->accept(socket);
        else
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                          QStringLiteral("No WebSocket is served here."));
    }
}

const AlpacaServer::Hosted* AlpacaServer::hostedAt(const QString& path) const {
    for (const Hosted& hosted : m_hosted)
        if (path == hosted.prefix || path.startsWith(hosted.prefix + u'/'))
            return &hosted;
    return nullptr;
}

const AlpacaServer::Hosted* AlpacaServer::hostedSocketAt(const QString& path) const {
    for (const Hosted& hosted : m_hosted)
        if (!hosted.socketPath.isEmpty() && path == hosted.socketPath)
            return &hosted;
    return nullptr;
}

bool AlpacaServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    // Taken, Qt's HTTP server upgrades it; nothing may be written meanwhile.
    if (m_tcp && m_tcp->upgradeAdmitted(socket))
        return true;
    QHttpServerResponder responder = makeResponder(request, socket);
    // One the TCP server's check did not see as such: answered, and not upgraded.
    if (m_servingWebSockets && asksToUpgrade(request)) {
        responder.write(QByteArrayLiteral("This request cannot be upgraded."),
                        "text/plain; charset=utf-8", QHttpServerResponder::StatusCode::BadRequest);
        return false;
    }
    Waiting* waiting = waitingOn(socket);
    if (waiting && waiting->holding()) {
        queue(*waiting, {take(request), std::move(responder)});
        return true;
    }
    const std::optional<alpaca::Call> held = answer(take(request), responder);
    if (!held)
        return true;
    if (!waiting) {
        waiting = new Waiting(socket, *this);
        std::erase_if(m_waiting, [](const QPointer<Waiting>& gone) { return gone.isNull(); });
        m_waiting.push_back(waiting);
    }
    hold(*waiting, *held, std::move(responder));
    return true;
}

AlpacaServer::Taken AlpacaServer::take(const QHttpServerRequest& request) {
    return {request.method(), request.url(), request.query(), request.body(), request.headers()};
}

// Answered at once, or, for a connect under way, the call whose answer is to wait.
std::optional<alpaca::Call> AlpacaServer::answer(const Taken& request,
                                                 QHttpServerResponder& responder) {
    if (const std::optional<QString> refused = refusal(request)) {
        responder.write(refused->toUtf8(), "text/plain; charset=utf-8",
                        QHttpServerResponder::StatusCode::Forbidden);
        return std::nullopt;
    }
    if (const auto page = SetupPages::route(request.url.path())) {
        answerPage(*page, request, responder);
        return std::nullopt;
    }
    if (const Hosted* hosted = hostedAt(request.url.path())) {
        answerHosted(*hosted, request, responder);
        return std::nullopt;
    }
    const auto parsed = alpaca::parse(alpacaRequest(request));
    if (const auto* refusal = std::get_if<alpaca::Refusal>(&parsed)) {
        responder.write(refusal->reason.toUtf8(), "text/plain; charset=utf-8",
                        QHttpServerResponder::StatusCode(refusal->httpStatus));
        return std::nullopt;
    }
    const auto& call = std::get<alpaca::Call>(parsed);
    const FilterWheelDevice::Answer answer =
        call.api == alpaca::Api::Management ? management(call.member) : m_device.answer(call);
    if (answer.awaitsConnect)
        return call;
    responder.write(json(call, answer), "application/json");
    return std::nullopt;
}

AlpacaServer::Waiting* AlpacaServer::waitingOn(const QTcpSocket* socket) const {
    for (const QPointer<Waiting>& waiting : m_waiting)
        if (waiting && waiting->socket == socket)
            return waiting;
    return nullptr;
}

void AlpacaServer::hold(Waiting& waiting, const alpaca::Call& call,
                        QHttpServerResponder responder) {
    waiting.held = call;
    waiting.responder.emplace(std::move(responder));
    waiting.limit.start(m_holdLimit);
    if (m_tcp)
        m_tcp->holdAnswer(waiting.socket);
}

// A connection that sends more than may wait is closed, from the event loop, where Qt's
// handler is no longer reading from it.
void AlpacaServer::queue(Waiting& waiting, Pending pending) {
    if (waiting.closing)
        return;
    if (int(waiting.behind.size()) < MaxWaitingPerConnection) {
        waiting.behind.push_back(std::move(pending));
        return;
    }
    waiting.closing = true;
    QTcpSocket* socket = waiting.socket;
    QTimer::singleShot(0, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

// Once the event that changed the face has been handled: within one intent the face may pass
// through states that clients are not to see. Every answer held waited for the same connect,
// and gets the same word on how it ended, whatever the requests behind them start.
void AlpacaServer::connectMayHaveEnded() {
    if (std::exchange(m_releaseDue, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_releaseDue = false;
            if (m_device.wheel().connecting())
                return;
            const FilterWheelDevice::Answer ended = m_device.afterConnect();
            const std::vector<QPointer<Waiting>> waiting = m_waiting;
            for (const QPointer<Waiting>& one : waiting)
                if (one && one->holding())
                    answerHeld(*one, ended);
        },
        Qt::QueuedConnection);
}

// The held answer, then those that waited behind it, in order, until one waits again. A
// connection closed meanwhile, whose socket is not yet gone, is answered nothing, and what
// waited behind on it is not carried out.
void AlpacaServer::answerHeld(Waiting& waiting, const FilterWheelDevice::Answer& ended) {
    waiting.limit.stop();
    if (waiting.socket->state() != QAbstractSocket::ConnectedState) {
        waiting.responder.reset();
        waiting.behind.clear();
        return;
    }
    waiting.responder->write(json(waiting.held, ended), "application/json");
    waiting.responder.reset();
    if (m_tcp)
        m_tcp->answerGiven(waiting.socket);
    while (!waiting.behind.empty()) {
        Pending next = std::move(waiting.behind.front());
        waiting.behind.pop_front();
        if (const std::optional<alpaca::Call> held = answer(next.request, next.responder)) {
            hold(waiting, *held, std::move(next.responder));
            return;
        }
    }
}

// Reads of the device change nothing; anything else may, and must come from where it
// belongs. The setup pages show the wheel's device, names and offsets: they are read only
// under a name of this server, never under a web site's own name pointed at this computer.
std::optional<QString> AlpacaServer::refusal(const Taken& request) const {
    const auto method = request.method;
    const bool read =
        method == QHttpServerRequest::Method::Get || method == QHttpServerRequest::Method::Head;
    const bool page = SetupPages::route(request.url.path()).has_value() ||
                      hostedAt(request.url.path()) != nullptr;
    if (read && !page)
        return std::nullopt;
    // Asked anew each time: an address this computer is given later is its own too.
    const alpaca::ServerNames names = alpaca::serverNames(m_address, m_hostNames);
    const std::optional<QString> refused =
        read ? alpaca::refuseForeignHost(request.headers, names)
             : alpaca::refuseForeignSource(request.headers, names);
    if (refused)
        m_device.wheel().refused(QStringLiteral("Alpaca: a request to %1 refused: %2")
                                     .arg(printable(request.url.path()), *refused));
    return refused;
}

void AlpacaServer::answerPage(SetupPages::Page page, const Taken& request,
                              QHttpServerResponder& responder) {
    SetupPages::Answer answer;
    if (request.method == QHttpServerRequest::Method::Get)
        answer = m_pages.get(page, request.query);
    else if (request.method == QHttpServerRequest::Method::Post)
        answer = m_pages.post(page, request.body);
    else {
        responder.write(QByteArrayLiteral("Method not allowed: the setup pages take GET, and "
                                          "POST for their forms."),
                        "text/plain; charset=utf-8",
                        QHttpServerResponder::StatusCode::MethodNotAllowed);
        return;
    }
    responder.write(answer.html,
                    {{"Content-Type", "text/html; charset=utf-8"},
                     {"Cache-Control", "no-store"},
                     {"X-Content-Type-Options", "nosniff"},
                     {"X-Frame-Options", "DENY"},
                     {"Content-Security-Policy", setuphtml::contentSecurityPolicy()}},
                    QHttpServerResponder::StatusCode(answer.status));
}

void AlpacaServer::answerHosted(const Hosted& hosted, const Taken& request,
                                QHttpServerResponder& responder) {
    if (request.method != QHttpServerRequest::Method::Get) {
        responder.write(QByteArrayLiteral("Method not allowed: these pages take GET."),
                        "text/plain; charset=utf-8",
                        QHttpServerResponder::StatusCode::MethodNotAllowed);
        return;
    }
    const std::optional<HostedPage> page =
        hosted.page ? hosted.page(request.url.path()) : std::nullopt;
    if (!page) {
        responder.write(QStringLiteral("No page '%1' here.")
                            .arg(printable(request.url.path().left(200)))
                            .toUtf8(),
                        "text/plain; charset=utf-8", QHttpServerResponder::StatusCode::NotFound);
        return;
    }
    const QByteArray policy = page->contentSecurityPolicy.isEmpty()
                                  ? QByteArrayLiteral("default-src 'none'")
                                  : page->contentSecurityPolicy;
    responder.write(page->body,
                    {{"Content-Type", page->contentType},
                     {"Cache-Control", "no-cache"},
                     {"X-Content-Type-Options", "nosniff"},
                     {"X-Frame-Options", "DENY"},
                     {"Content-Security-Policy", policy}},
                    QHttpServerResponder::StatusCode::Ok);
}

// handleRequest answers every request that is not upgraded. Qt calls this after it for a
// request that asked to upgrade and was not taken, and then closes the connection: the
// answer is written.
void AlpacaServer::missingHandler(const QHttpServerRequest&, QTcpSocket*) {}

FilterWheelDevice::Answer AlpacaServer::management(const QString& member) const {
    if (member == u"apiversions")
        return FilterWheelDevice::Answer::of(QJsonArray{1});
    if (member == u"description")
        return FilterWheelDevice::Answer::of(
            QJsonObject{{"ServerName", "VEK Controller"},
                        {"Manufacturer", "Zelvo, Inc."},
                        {"ManufacturerVersion", QString::fromLatin1(version::Text)},
                        {"Location", QSysInfo::machineHostName()}});
    return FilterWheelDevice::Answer::of(
        QJsonArray{QJsonObject{{"DeviceName", FilterWheelDevice::deviceName()},
                               {"DeviceType", "FilterWheel"},
                               {"DeviceNumber", alpaca::DeviceNumber},
                               {"UniqueID", m_uniqueId}}});
}

QByteArray AlpacaServer::json(const alpaca::Call& call, const FilterWheelDevice::Answer& answer) {
    QJsonObject reply{{"ClientTransactionID", qint64(call.clientTransactionId)},
                      {"ServerTransactionID", qint64(++m_serverTransaction)},
                      {"ErrorNumber", answer.error},
                      {"ErrorMessage", answer.message}};
    if (!call.put && answer.value)
        reply.insert(QStringLiteral("Value"), *answer.value);
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

// Reads what this window still allows. A datagram left unread silences the socket's read
// notification until one is read, so the next window reads without waiting for it.
void AlpacaServer::answerDiscovery() {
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

void AlpacaServer::newDiscoveryWindow() {
    m_discoveryLeft = DiscoveryPerWindow;
    answerDiscovery();
}

bool AlpacaServer::discoveryMayAnswer(const QHostAddress& destination, int interfaceIndex) const {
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
#include "moc_AlpacaServer.cpp"
