// fuzz_alpaca: arbitrary requests through the Alpaca request rules and on into the filter
// wheel device on a controller without a wheel. The first byte chooses the method; the rest
// is the path, the query and the body, separated by line feeds. Checked: every request is
// either a refusal with status 400, 404 or 405 and a reason, or a call that the URL really
// names, with the method its member takes, the required parameters there and the IDs as
// sent; parsing twice gives the same; the device answers every call without a box, with a
// defined error number, and a GET answer carries a value exactly when it has no error. The
// body as a form of the wheel's setup page: the page answers with a defined status, and
// whatever text the form brought, it holds its own script and its two forms only. The fourth
// and fifth lines as the Host and Origin of a change: one let through comes from no page, or
// from a plain HTTP page with a host of its own.

#include "FuzzLink.h"
#include "NoUser.h"
#include "Require.h"
#include "alpaca/AlpacaRequest.h"
#include "alpaca/FilterWheelDevice.h"
#include "alpaca/SetupPages.h"
#include "app/ListenAddress.h"
#include "control/Controller.h"
#include "stack/ControllerWheel.h"
#include "webhost/RequestSource.h"

#include <QCoreApplication>
#include <QUrlQuery>
#include <cstdio>
#include <cstdlib>

namespace {

struct Device {
    FuzzLink link;
    NoUser user;
    Controller controller{link, user};
    ControllerWheel wheel{controller, nullptr};
    FilterWheelDevice device{wheel};
    SetupPages pages{wheel};
    Device() { controller.formLoad(); }
};

alpaca::HttpRequest request(const QByteArray& input) {
    alpaca::HttpRequest r;
    const char method = input.isEmpty() ? 0 : input.at(0);
    r.method = method % 3 == 0   ? alpaca::Method::Get
               : method % 3 == 1 ? alpaca::Method::Put
                                 : alpaca::Method::Other;
    const QList<QByteArray> parts = input.mid(1).split('\n');
    r.path = QString::fromUtf8(parts.value(0));
    r.query = QUrlQuery(QString::fromUtf8(parts.value(1))).queryItems(QUrl::FullyDecoded);
    r.body = parts.value(2);
    return r;
}

bool sameOutcome(const std::variant<alpaca::Call, alpaca::Refusal>& a,
                 const std::variant<alpaca::Call, alpaca::Refusal>& b) {
    if (a.index() != b.index())
        return false;
    if (const auto* refusal = std::get_if<alpaca::Refusal>(&a))
        return refusal->httpStatus == std::get<alpaca::Refusal>(b).httpStatus &&
               refusal->reason == std::get<alpaca::Refusal>(b).reason;
    const auto& x = std::get<alpaca::Call>(a);
    const auto& y = std::get<alpaca::Call>(b);
    return x.api == y.api && x.member == y.member && x.put == y.put && x.clientId == y.clientId &&
           x.clientTransactionId == y.clientTransactionId && x.parameters == y.parameters;
}

void checkId(const alpaca::Call& call, const QString& name, quint32 id) {
    const std::optional<QString> text = call.parameter(name);
    REQUIRE(text ? text->toULongLong() == id : id == 0);
}

void checkCall(const alpaca::HttpRequest& r, const alpaca::Call& call) {
    REQUIRE(!call.member.isEmpty());
    REQUIRE(r.path.endsWith(u'/' + call.member));
    REQUIRE(call.put == (r.method == alpaca::Method::Put));
    REQUIRE(r.method != alpaca::Method::Other);
    REQUIRE(call.api == alpaca::Api::Device || !call.put);
    if (call.api == alpaca::Api::Device)
        REQUIRE(r.path.startsWith(QStringLiteral("/api/v1/filterwheel/")));
    checkId(call, QStringLiteral("ClientID"), call.clientId);
    checkId(call, QStringLiteral("ClientTransactionID"), call.clientTransactionId);
    if (call.put && call.member == u"position")
        REQUIRE(call.parameter(QStringLiteral("Position")).has_value());
    if (call.put && call.member == u"connected")
        REQUIRE(alpaca::parseBoolean(*call.parameter(QStringLiteral("Connected"))).has_value());
}

void checkAnswer(const alpaca::Call& call, const FilterWheelDevice::Answer& answer) {
    using D = FilterWheelDevice;
    static const QList<int> defined{D::Ok,           D::NotImplemented,   D::InvalidValue,
                                    D::NotConnected, D::InvalidOperation, D::ActionNotImplemented,
                                    D::DriverError};
    REQUIRE(defined.contains(answer.error));
    REQUIRE((answer.error == D::Ok) == answer.message.isEmpty());
    if (!call.put)
        REQUIRE(answer.value.has_value() == (answer.error == D::Ok));
}

void checkPage(SetupPages& pages, const alpaca::HttpRequest& r) {
    static const QList<int> statuses{200, 400, 409, 500};
    SetupPages::Answer answer = pages.post(SetupPages::Page::Device, r.body);
    // A store of names is answered once it has ended; here, as it stands.
    if (answer.store) {
        REQUIRE(answer.html.isEmpty());
        answer = pages.storeEnded(*answer.store);
        REQUIRE(!answer.store);
    }
    REQUIRE(statuses.contains(answer.status));
    REQUIRE(answer.html.count("<script") == 1 && answer.html.count("<form") == 2);
    QUrlQuery query;
    query.setQueryItems(r.query);
    const SetupPages::Answer shown = pages.get(SetupPages::Page::Device, query);
    REQUIRE(shown.status == 200 && shown.html.count("<script") == 1);
}

void checkSource(const QList<QByteArray>& parts) {
    static const webhost::ServerNames server =
        webhost::serverNames(QHostAddress(QHostAddress::LocalHost), {}, QStringLiteral("alpaca"));
    const QByteArray origin = parts.value(4);
    webhost::Headers headers{{"Host", parts.value(3)}};
    if (!origin.isEmpty())
        headers.append({"Origin", origin});
    const std::optional<QString> refused = webhost::refuseForeignSource(headers, server);
    if (refused) {
        REQUIRE(!refused->isEmpty());
        return;
    }
    const QUrl site(QString::fromLatin1(origin.trimmed()));
    REQUIRE(origin.isEmpty() || (site.scheme() == u"http" && !site.host().isEmpty()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_alpaca";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static Device wheel;

    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const alpaca::HttpRequest r = request(input);
    const auto parsed = alpaca::parse(r);
    REQUIRE(sameOutcome(parsed, alpaca::parse(r)));
    if (const auto* refusal = std::get_if<alpaca::Refusal>(&parsed)) {
        REQUIRE(refusal->httpStatus == 400 || refusal->httpStatus == 404 ||
                refusal->httpStatus == 405);
        REQUIRE(!refusal->reason.isEmpty());
    } else {
        const auto& call = std::get<alpaca::Call>(parsed);
        checkCall(r, call);
        if (call.api == alpaca::Api::Device)
            checkAnswer(call, wheel.device.answer(call));
    }
    checkPage(wheel.pages, r);
    checkSource(input.mid(1).split('\n'));
    const QMap<QString, QString> form = alpaca::parseFormBody(r.body);
    REQUIRE(form.size() <= r.body.count('&') + 1);
    QString listenError;
    if (const auto where = parseListenAddress(QString::fromUtf8(input.mid(1)), &listenError))
        REQUIRE(where->port >= 1 && !QHostAddress(where->address).isNull());
    else
        REQUIRE(!listenError.isEmpty());
    return 0;
}
