/*
 * Answers the HTTP requests that the web host passes on, as setup pages in HTML or as Alpaca
 * replies in JSON. A request is tried as a page path first; otherwise alpaca::parse turns it into
 * a call or a refusal, and the call goes to the management answers here or to the
 * FilterWheelDevice. An answer that must wait goes back as WebHost::Held with the call or the
 * store inside, and comes out later through heldMayEnd(), run on the wheel's changes, or through
 * expired().
 */
#include "AlpacaServer.h"

#include "SetupHtml.h"
#include "Version.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QUuid>

namespace {

// The namespace of this program's device IDs (a fixed random UUID).
const QUuid IdNamespace(QStringLiteral("{5d0c6a4e-8f1b-4b52-9a3e-2c7f1e0b9d64}"));

// Translates the host's request into the form alpaca::parse takes. POST counts as Other here, like
// every method but GET and PUT; the setup pages, which do take POST, read the host's own request
// instead.
alpaca::HttpRequest alpacaRequest(const WebHost::Request& request) {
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
    // Percent codes are resolved here for the query, while the body goes on as raw bytes, still
    // form-encoded for a PUT.
    taken.query = request.query.queryItems(QUrl::FullyDecoded);
    taken.body = request.body;
    return taken;
}

} // namespace

// The device is kept by reference and must outlive the server; the host sits in a QPointer, which
// turns null when the host is destroyed, hence the checks of m_host further down. A version 5 UUID
// is a hash of namespace and name, so a change to IdNamespace or to the "filterwheel:" prefix
// would give the same wheel a new ID.
AlpacaServer::AlpacaServer(FilterWheelDevice& device, WebHost& host, const QString& uniqueIdSeed,
                           QObject* parent)
    : QObject(parent), m_device(device), m_host(&host), m_pages(device.wheel()),
      m_uniqueId(QUuid::createUuidV5(IdNamespace, QStringLiteral("filterwheel:") + uniqueIdSeed)
                     .toString(QUuid::WithoutBraces)) {
    WebHost::Site site;
    site.prefix = QStringLiteral("/");
    site.isPage = [](const QString& path) { return SetupPages::route(path).has_value(); };
    site.answer = [this](const WebHost::Request& request) { return answer(request); };
    site.expired = [this](const std::any& call) { return expired(call); };
    host.serve(this, std::move(site));
    // The state that the signal carries is dropped: the release reads the wheel afresh when its
    // turn comes.
    connect(&device.wheel(), &FilterWheel::changed, this, &AlpacaServer::heldMayEnd);
}

void AlpacaServer::setSetup(const QStringList& alsoServed, const QString& portMap) {
    m_alsoServed = alsoServed;
    m_portMap = portMap;
}

// As the host serves now: the pages of other front-ends may have come since.
SetupPages::Server AlpacaServer::setup() const {
    SetupPages::Server server;
    server.alsoServed = m_alsoServed;
    server.portMap = m_portMap;
    if (!m_host)
        return server;
    server.alpaca = m_host->url();
    server.discovery = m_host->discoveryProblem().isEmpty()
                           ? QStringLiteral("on UDP port %1").arg(m_host->discoveryPort())
                           : QStringLiteral("off: ") + m_host->discoveryProblem();
    server.links = m_host->links();
    return server;
}

// Answered at once, or, for a connect under way, the call whose answer is to wait.
WebHost::Reply AlpacaServer::answer(const WebHost::Request& request) {
    if (const auto page = SetupPages::route(request.url.path()))
        return answerPage(*page, request);
    const auto parsed = alpaca::parse(alpacaRequest(request));
    if (const auto* refusal = std::get_if<alpaca::Refusal>(&parsed))
        return WebHost::Answer::text(refusal->httpStatus, refusal->reason);
    const auto& call = std::get<alpaca::Call>(parsed);
    // A PUT has already acted on the wheel when this returns; holding the answer delays only the
    // reply.
    const FilterWheelDevice::Answer answer =
        call.api == alpaca::Api::Management ? management(call.member) : m_device.answer(call);
    // The whole call is held, since json() needs its transaction ID and its PUT flag once the
    // connect has ended.
    if (answer.awaitsConnect)
        return WebHost::Held{call};
    return json(call, answer);
}

WebHost::Answer AlpacaServer::expired(const std::any& call) {
    const double limit = m_host ? m_host->holdLimit().count() / 1000.0 : 0.0;
    if (const auto* store = std::any_cast<SetupPages::Store>(&call))
        return page(m_pages.storeNotEnded(*store, int(limit)));
    // Only stores and calls are held, so what is no store must be a call; this form of any_cast
    // throws on any other type. A new kind of held answer needs its own branch here and in
    // heldMayEnd().
    return json(std::any_cast<const alpaca::Call&>(call),
                {std::nullopt, FilterWheelDevice::DriverError,
                 QStringLiteral("The connect had not ended within %1 s; it goes on, and "
                                "Connecting says when it has.")
                     .arg(m_host ? m_host->holdLimit().count() / 1000.0 : 0.0),
                 false});
}

// Once the event that changed the face has been handled: within one intent the face may pass
// through states that clients are not to see. Every connect held waited for the same connect,
// and gets the same word on how it ended, whatever the requests behind them start; every store
// of names held is answered once no store is under way.
void AlpacaServer::heldMayEnd() {
    // std::exchange sets the flag and tells whether it was set before, so three changes signalled
    // before the event loop runs again queue one release, not three.
    if (std::exchange(m_releaseDue, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared first, so that a change signalled while the release runs queues another pass
            // instead of being lost.
            m_releaseDue = false;
            const FilterWheel::State wheel = m_device.wheel().state();
            if (!m_host)
                return;
            const FilterWheelDevice::Answer ended = m_device.afterConnect();
            // An empty optional leaves the entry held for a later change or its expiry; an answer
            // ends it. Stores and connects are judged apart, so a store still under way does not
            // keep back the reply to a connect.
            m_host->release(this, [&](const std::any& call) -> std::optional<WebHost::Answer> {
                if (const auto* store = std::any_cast<SetupPages::Store>(&call)) {
                    if (wheel.storing)
                        return std::nullopt;
                    m_pages.setServer(setup());
                    return page(m_pages.storeEnded(*store));
                }
                if (wheel.connecting)
                    return std::nullopt;
                return json(std::any_cast<const alpaca::Call&>(call), ended);
            });
        },
        Qt::QueuedConnection);
}

WebHost::Reply AlpacaServer::answerPage(SetupPages::Page page, const WebHost::Request& request) {
    SetupPages::Answer answer;
    m_pages.setServer(setup());
    if (request.method == QHttpServerRequest::Method::Get)
        answer = m_pages.get(page, request.query);
    else if (request.method == QHttpServerRequest::Method::Post)
        answer = m_pages.post(page, request.body);
    else
        return WebHost::Answer::text(405, QStringLiteral("Method not allowed: the setup pages "
                                                         "take GET, and POST for their forms."));
    // An answer that carries a store has no final page yet: the store is held, and storeEnded() or
    // storeNotEnded() makes the page from it.
    if (answer.store)
        return WebHost::Held{*answer.store};
    return AlpacaServer::page(answer);
}

WebHost::Answer AlpacaServer::page(const SetupPages::Answer& answer) {
    // no-store keeps an old state of the wheel out of caches. DENY tells browsers that do not know
    // frame-ancestors what the policy says with it.
    return {answer.status,
            answer.html,
            {{"Content-Type", "text/html; charset=utf-8"},
             {"Cache-Control", "no-store"},
             {"X-Content-Type-Options", "nosniff"},
             {"X-Frame-Options", "DENY"},
             {"Content-Security-Policy", setuphtml::contentSecurityPolicy()}}};
}

// Any member besides the two named gets the list of configured devices, so another management
// member let through by alpaca::parse needs a branch of its own before that.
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

// The 32-bit unsigned IDs are widened to qint64, so that 4294967295 does not turn negative in the
// JSON. The server's count is raised before use: the first reply carries 1, and pages and
// plain-text refusals take no number.
WebHost::Answer AlpacaServer::json(const alpaca::Call& call,
                                   const FilterWheelDevice::Answer& answer) {
    QJsonObject reply{{"ClientTransactionID", qint64(call.clientTransactionId)},
                      {"ServerTransactionID", qint64(++m_serverTransaction)},
                      {"ErrorNumber", answer.error},
                      {"ErrorMessage", answer.message}};
    if (!call.put && answer.value)
        reply.insert(QStringLiteral("Value"), *answer.value);
    return {200,
            QJsonDocument(reply).toJson(QJsonDocument::Compact),
            {{"Content-Type", "application/json"}}};
}

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_AlpacaServer.cpp"
