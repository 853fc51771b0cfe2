#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <optional>
#include <variant>

// The ASCOM Alpaca request rules, as pure functions: which URL names which member of the
// one filter wheel (device number 0) or of the management API, which HTTP method each
// member takes, and the parameters of the request. What the HTTP server hands over goes
// in; out comes either a call to answer or the HTTP refusal to send.
namespace alpaca {

inline constexpr int DeviceNumber = 0;

enum class Method { Get, Put, Other };

struct HttpRequest {
    Method method = Method::Other;
    QString path;                         // decoded, e.g. /api/v1/filterwheel/0/position
    QList<QPair<QString, QString>> query; // decoded name and value pairs
    QByteArray body;                      // application/x-www-form-urlencoded for PUT
};

enum class Api { Management, Device };

struct Call {
    Api api = Api::Device;
    QString member; // "position", "connect", ...; "apiversions", "description", ...
    bool put = false;
    quint32 clientId = 0;
    quint32 clientTransactionId = 0;

    // A parameter: by exact name in a PUT body, by name in any case in a GET query.
    std::optional<QString> parameter(const QString& name) const;

    QMap<QString, QString> parameters; // GET: names in lower case; PUT: names as sent
};

struct Refusal {
    int httpStatus = 400; // 400, 404 or 405
    QString reason;       // sent as the plain-text body
};

std::variant<Call, Refusal> parse(const HttpRequest& request);

// "True" and "False" in any case; nothing for anything else.
std::optional<bool> parseBoolean(const QString& text);

// Decodes an application/x-www-form-urlencoded body: "+" is a blank, %XX a byte of UTF-8.
// The first of repeated names counts.
QMap<QString, QString> parseFormBody(const QByteArray& body);

} // namespace alpaca
