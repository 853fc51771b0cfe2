/*
 * Turns an HTTP request into a checked call, or into a refusal that carries an HTTP status and a
 * reason. The path is resolved first; for device paths, a fixed table then says which methods the
 * member takes and which PUT parameters it needs. Parameters are read after the path and method
 * have passed, and the first check that fails decides the answer. Nothing is kept between
 * requests: the table and the patterns are constants built on first use.
 */
#include "AlpacaRequest.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace alpaca {

namespace {

enum Allowed { GetOnly, PutOnly, GetAndPut };

struct Member {
    const char* name;
    Allowed allowed;
    QStringList required; // PUT parameters that must be there
    QStringList booleans; // of those, the ones that take True or False
};

// One row per device member. The list is static because findDeviceMember hands out pointers into
// it, which parse keeps using after the lookup.
const QList<Member>& deviceMembers() {
    static const QList<Member> members = {
        {"connected", GetAndPut, {"Connected"}, {"Connected"}},
        {"connecting", GetOnly, {}, {}},
        {"connect", PutOnly, {}, {}},
        {"disconnect", PutOnly, {}, {}},
        {"description", GetOnly, {}, {}},
        {"driverinfo", GetOnly, {}, {}},
        {"driverversion", GetOnly, {}, {}},
        {"interfaceversion", GetOnly, {}, {}},
        {"name", GetOnly, {}, {}},
        {"supportedactions", GetOnly, {}, {}},
        {"devicestate", GetOnly, {}, {}},
        {"action", PutOnly, {"Action", "Parameters"}, {}},
        {"commandblind", PutOnly, {"Command", "Raw"}, {"Raw"}},
        {"commandbool", PutOnly, {"Command", "Raw"}, {"Raw"}},
        {"commandstring", PutOnly, {"Command", "Raw"}, {"Raw"}},
        {"position", GetAndPut, {"Position"}, {}},
        {"names", GetOnly, {}, {}},
        {"focusoffsets", GetOnly, {}, {}},
    };
    return members;
}

// The comparison is case-sensitive, so "Position" in a path finds nothing. Null means an unknown
// member, which parse answers with 404.
const Member* findDeviceMember(const QString& name) {
    for (const Member& member : deviceMembers())
        if (name == QLatin1String(member.name))
            return &member;
    return nullptr;
}

Refusal notFound(const QString& path) {
    return {404, QStringLiteral("Not found: %1 names no member of this Alpaca device.").arg(path)};
}

Refusal badRequest(const QString& reason) {
    return {400, reason};
}

// Where the path leads: the API, the member, and the device number as written.
struct Route {
    Api api;
    QString member;
    QString deviceNumber;
};

// Splits "/api/v1/filterwheel/0/position" into an empty first part and five more, giving member
// "position" and device number "0". Matching is exact in case and count: a trailing slash adds an
// empty part and the path no longer matches. Device members are not looked up here.
std::optional<Route> route(const QString& path) {
    const QStringList parts = path.split(u'/');
    // An empty first part means the path began with a slash. An empty path also splits into one
    // empty part, hence the size check.
    if (parts.size() < 2 || !parts[0].isEmpty())
        return std::nullopt;
    const QStringList p = parts.mid(1);
    if (p.size() == 2 && p[0] == u"management" && p[1] == u"apiversions")
        return Route{Api::Management, p[1], {}};
    if (p.size() == 3 && p[0] == u"management" && p[1] == u"v1" &&
        (p[2] == u"description" || p[2] == u"configureddevices"))
        return Route{Api::Management, p[2], {}};
    if (p.size() == 5 && p[0] == u"api" && p[1] == u"v1" && p[2] == u"filterwheel")
        return Route{Api::Device, p[4], p[3]};
    return std::nullopt;
}

// Text that is not a number gets 404, while a number that is not the configured one gets 400. The
// value is compared, not the spelling, so "007" counts as 7.
std::optional<Refusal> checkDeviceNumber(const QString& written) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(written).hasMatch())
        return notFound(QStringLiteral("device number ") + written);
    bool ok = false;
    const qulonglong number = written.toULongLong(&ok);
    // A digit string too long for 64 bits clears ok and is refused like any other wrong number.
    if (!ok || number != DeviceNumber)
        return badRequest(
            QStringLiteral("Device number %1 is not configured; this server has filter wheel 0.")
                .arg(written));
    return std::nullopt;
}

// ClientID and ClientTransactionID: optional, an unsigned 32-bit integer when present.
std::optional<Refusal> takeId(const Call& call, const QString& name, quint32& id) {
    const std::optional<QString> text = call.parameter(name);
    if (!text)
        return std::nullopt;
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,10}$"));
    bool ok = false;
    const qulonglong value = text->toULongLong(&ok);
    // The pattern rejects empty text and the surrounding spaces that toULongLong would accept. Ten
    // digits can still reach 9999999999, so the upper limit of 4294967295 needs its own test.
    if (!digits.match(*text).hasMatch() || !ok || value > 0xFFFFFFFFull)
        return badRequest(
            QStringLiteral("%1 must be an unsigned 32-bit integer; '%2' is not.").arg(name, *text));
    id = quint32(value);
    return std::nullopt;
}

// Reports the first fault in table order. An empty value counts as present, and apart from
// booleans the content is not checked here.
std::optional<Refusal> checkRequired(const Member& member, const Call& call) {
    if (!call.put)
        return std::nullopt;
    for (const QString& name : member.required) {
        const std::optional<QString> value = call.parameter(name);
        if (!value)
            return badRequest(QStringLiteral("The parameter %1 is missing.").arg(name));
        // Tests whether the text parsed at all, not what it says: "False" yields a filled optional
        // and passes.
        if (member.booleans.contains(name) && !parseBoolean(*value))
            return badRequest(
                QStringLiteral("%1 must be True or False; '%2' is not.").arg(name, *value));
    }
    return std::nullopt;
}

// Methods other than GET and PUT are refused for all members, even those marked GetAndPut.
std::optional<Refusal> checkMethod(Allowed allowed, const HttpRequest& request,
                                   const QString& member) {
    const bool ok = (request.method == Method::Get && allowed != PutOnly) ||
                    (request.method == Method::Put && allowed != GetOnly);
    if (ok)
        return std::nullopt;
    const QString allowedText = allowed == GetOnly   ? QStringLiteral("GET")
                                : allowed == PutOnly ? QStringLiteral("PUT")
                                                     : QStringLiteral("GET and PUT");
    return Refusal{
        405, QStringLiteral("Method not allowed: %1 takes %2 only.").arg(member, allowedText)};
}

// Names are stored in lower case, matching the lookup in Call::parameter for GET. When a name
// repeats, the first wins: "ClientID=1&clientid=2" gives 1.
QMap<QString, QString> queryParameters(const HttpRequest& request) {
    QMap<QString, QString> parameters;
    for (const auto& [name, value] : request.query) {
        const QString key = name.toLower();
        if (!parameters.contains(key))
            parameters.insert(key, value);
    }
    return parameters;
}

} // namespace

// PUT names must match in case, GET names need not. The put flag therefore has to be set before
// the first lookup.
std::optional<QString> Call::parameter(const QString& name) const {
    const auto found = parameters.constFind(put ? name : name.toLower());
    if (found == parameters.constEnd())
        return std::nullopt;
    return found.value();
}

std::variant<Call, Refusal> parse(const HttpRequest& request) {
    const std::optional<Route> where = route(request.path);
    if (!where)
        return notFound(request.path);
    Call call;
    call.api = where->api;
    call.member = where->member;
    // Management paths keep this default and a null member, so they take GET alone and skip the
    // device checks.
    Allowed allowed = GetOnly;
    const Member* member = nullptr;
    if (where->api == Api::Device) {
        member = findDeviceMember(where->member);
        if (!member)
            return notFound(request.path);
        // Comes before the method check, so a wrong device number is reported even when the method
        // is wrong too.
        if (const auto refused = checkDeviceNumber(where->deviceNumber))
            return *refused;
        allowed = member->allowed;
    }
    if (const auto refused = checkMethod(allowed, request, where->member))
        return *refused;
    call.put = request.method == Method::Put;
    call.parameters = call.put ? parseFormBody(request.body) : queryParameters(request);
    if (const auto refused = takeId(call, QStringLiteral("ClientID"), call.clientId))
        return *refused;
    if (const auto refused =
            takeId(call, QStringLiteral("ClientTransactionID"), call.clientTransactionId))
        return *refused;
    if (member)
        if (const auto refused = checkRequired(*member, call))
            return *refused;
    return call;
}

// Ignores case but does not trim: "TRUE" is true, " true" is nothing.
std::optional<bool> parseBoolean(const QString& text) {
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    return std::nullopt;
}

// Splits at "&" and "=" before decoding, so encoded separators stay inside their value. Names keep
// their case, so "Position" and "position" are separate entries; of exact duplicates the first
// wins.
QMap<QString, QString> parseFormBody(const QByteArray& body) {
    QMap<QString, QString> parameters;
    const auto decode = [](QByteArray text) {
        // Must precede the percent decoding, or an encoded plus would turn into a space: "a%2Bb+c"
        // becomes "a+b c".
        text.replace('+', ' ');
        return QUrl::fromPercentEncoding(text);
    };
    for (const QByteArray& pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype equals = pair.indexOf('=');
        const QString name = decode(equals < 0 ? pair : pair.left(equals));
        // A name without "=" is stored with a null string, so it still counts as present.
        const QString value = equals < 0 ? QString() : decode(pair.mid(equals + 1));
        if (!parameters.contains(name))
            parameters.insert(name, value);
    }
    return parameters;
}

} // namespace alpaca
