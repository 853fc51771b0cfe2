/*
 * Feeds hand-built requests to parse() and checks that each comes back as the right one of two
 * alternatives, a Call or a Refusal, and checks separately how parseFormBody() splits a form body.
 * No server runs: request() assembles the input and parse() is called directly. Every test slot
 * has a partner ending in _data, which QTest runs first to fill a table; the test then runs once
 * per row. QFETCH finds a column by its name and type, so a change to addColumn has to be matched
 * in the test that reads it.
 */
#include "TestMain.h"
#include "alpaca/AlpacaRequest.h"

#include <QTest>

using namespace alpaca;

// Table columns store their values by meta-type, which is how a Method gets into a row and back
// out through QFETCH.
Q_DECLARE_METATYPE(alpaca::Method)

// The request rules that Alpaca clients and the standard's conformance checker rely on.
class TestAlpacaRequest : public QObject {
    Q_OBJECT
private slots:
    void routes_data();
    void routes();
    void refusals_data();
    void refusals();
    void parameters_data();
    void parameters();
    void formBody_data();
    void formBody();
};

namespace {

// The query is given as one string for easy reading in the tables and is taken apart here without
// percent-decoding. PUT rows usually leave it empty and pass their parameters in the body.
HttpRequest request(Method method, const QString& path, const QString& query = {},
                    const QByteArray& body = {}) {
    HttpRequest r;
    r.method = method;
    r.path = path;
    // Each piece is cut at its first '=' alone: "a=b=c" gives the name "a" and the value "b=c",
    // and a piece without '=' gives an empty value.
    for (const QString& pair : query.split(u'&', Qt::SkipEmptyParts))
        r.query.append({pair.section(u'=', 0, 0), pair.section(u'=', 1)});
    r.body = body;
    return r;
}

// Ends in a slash, so that a row appends just the member.
const QString Wheel = QStringLiteral("/api/v1/filterwheel/0/");

// Gives the reason to print when a Call was expected. get_if yields null rather than throwing when
// a Call is held, so the text is then simply empty.
QString refusalText(const std::variant<Call, Refusal>& parsed) {
    const auto* refusal = std::get_if<Refusal>(&parsed);
    return refusal ? refusal->reason : QString();
}

} // namespace

// The api column holds the enumerator cast to int, and routes() casts the parsed one the same way.
// "position" appears with both GET and PUT because the two share a path and differ only in the
// call's put flag.
void TestAlpacaRequest::routes_data() {
    QTest::addColumn<Method>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("api");
    QTest::addColumn<QString>("member");
    QTest::newRow("api versions") << Method::Get << "/management/apiversions"
                                  << int(Api::Management) << "apiversions";
    QTest::newRow("description") << Method::Get << "/management/v1/description"
                                 << int(Api::Management) << "description";
    QTest::newRow("configured devices") << Method::Get << "/management/v1/configureddevices"
                                        << int(Api::Management) << "configureddevices";
    QTest::newRow("position read")
        << Method::Get << Wheel + "position" << int(Api::Device) << "position";
    QTest::newRow("position move")
        << Method::Put << Wheel + "position" << int(Api::Device) << "position";
    QTest::newRow("connect") << Method::Put << Wheel + "connect" << int(Api::Device) << "connect";
    QTest::newRow("device state") << Method::Get << Wheel + "devicestate" << int(Api::Device)
                                  << "devicestate";
}

void TestAlpacaRequest::routes() {
    QFETCH(Method, method);
    QFETCH(QString, path);
    QFETCH(int, api);
    QFETCH(QString, member);
    // A PUT to position is refused without its Position parameter, so every PUT row gets one; for
    // connect it is an unknown parameter and changes nothing.
    const QByteArray body = method == Method::Put ? QByteArray("Position=1") : QByteArray();
    const auto parsed = parse(request(method, path, {}, body));
    // A failed check returns from the test, so std::get below is reached only with a Call; on a
    // Refusal it would throw.
    QVERIFY2(std::holds_alternative<Call>(parsed), qPrintable(refusalText(parsed)));
    const Call& call = std::get<Call>(parsed);
    QCOMPARE(int(call.api), api);
    QCOMPARE(call.member, member);
    QCOMPARE(call.put, method == Method::Put);
}

// Each refusal is its HTTP status and a plain-text reason.
void TestAlpacaRequest::refusals_data() {
    QTest::addColumn<Method>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    // The parameter types matter as much as the order. A bare literal streamed into a row is
    // stored as a QString, which would not match the QByteArray column for the body; here it is
    // converted first.
    const auto row = [](const char* name, Method m, const QString& path, const QString& query,
                        const QByteArray& body, int status) {
        QTest::newRow(name) << m << path << query << body << status;
    };
    // 404 is for a path that names nothing served. Paths are matched by exact case, unlike the
    // parameter names of a GET.
    row("wrong first element", Method::Get, "/apx/v1/filterwheel/0/position", {}, {}, 404);
    row("version in capitals", Method::Get, "/api/V1/filterwheel/0/position", {}, {}, 404);
    row("version without number", Method::Get, "/api/v/filterwheel/0/position", {}, {}, 404);
    row("version 2", Method::Get, "/api/v2/filterwheel/0/position", {}, {}, 404);
    row("device type in capitals", Method::Get, "/api/v1/FILTERWHEEL/0/position", {}, {}, 404);
    row("other device type", Method::Get, "/api/v1/rotator/0/position", {}, {}, 404);
    row("bad device type", Method::Get, "/api/v1/baddevicetype/0/position", {}, {}, 404);
    row("unknown member", Method::Get, Wheel + "temperature", {}, {}, 404);
    row("member in capitals", Method::Get, Wheel + "Position", {}, {}, 404);
    row("negative device number", Method::Get, "/api/v1/filterwheel/-1/position", {}, {}, 404);
    row("letter for device number", Method::Get, "/api/v1/filterwheel/A/position", {}, {}, 404);
    // A number made of digits is a valid device number even if no such device exists, so it gets
    // 400, while "-1" and "A" above get 404. The next row has too many digits for a 64-bit integer
    // and must still end as 400, not as a failed conversion with 404.
    row("device not configured", Method::Get, "/api/v1/filterwheel/99999/position", {}, {}, 400);
    row("device number beyond 64 bits", Method::Get,
        "/api/v1/filterwheel/99999999999999999999999/position", {}, {}, 400);
    row("trailing slash", Method::Get, Wheel + "position/", {}, {}, 404);
    row("root", Method::Get, "/", {}, {}, 404);
    row("empty path", Method::Get, "", {}, {}, 404);
    // 405 is for a path that exists but does not take this method.
    row("PUT on a property", Method::Put, Wheel + "names", {}, {}, 405);
    row("GET on a method", Method::Get, Wheel + "connect", {}, {}, 405);
    row("POST", Method::Other, Wheel + "position", {}, {}, 405);
    row("PUT on management", Method::Put, "/management/apiversions", {}, {}, 405);
    // From here on path and method are right and a parameter is at fault, hence 400. An ID that is
    // present but empty is an error, whereas an absent one is allowed. 4294967296 is 2^32, one
    // more than the largest value accepted in parameters_data().
    row("empty client ID", Method::Get, Wheel + "position", "ClientID=", {}, 400);
    row("blank client ID", Method::Get, Wheel + "position", "ClientID= ", {}, 400);
    row("negative client ID", Method::Get, Wheel + "position", "ClientID=-1", {}, 400);
    row("client ID not a number", Method::Get, Wheel + "position", "clientid=one", {}, 400);
    row("client ID beyond 32 bits", Method::Get, Wheel + "position", "ClientID=4294967296", {},
        400);
    row("bad transaction ID in a body", Method::Put, Wheel + "connect", {}, "ClientTransactionID=x",
        400);
    row("position missing", Method::Put, Wheel + "position", {}, "ClientID=1", 400);
    // In a body the name must match exactly, so "position" leaves Position missing.
    row("position named in lower case", Method::Put, Wheel + "position", {}, "position=2", 400);
    row("connected missing", Method::Put, Wheel + "connected", {}, "", 400);
    row("connected not a boolean", Method::Put, Wheel + "connected", {}, "Connected=1", 400);
    row("connected empty", Method::Put, Wheel + "connected", {}, "Connected=", 400);
    // Command is supplied, so that the value of Raw is the one thing left to refuse.
    row("raw not a boolean", Method::Put, Wheel + "commandblind", {}, "Command=X&Raw=yes", 400);
    row("action without parameters", Method::Put, Wheel + "action", {}, "Action=spin", 400);
}

void TestAlpacaRequest::refusals() {
    QFETCH(Method, method);
    QFETCH(QString, path);
    QFETCH(QString, query);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    const auto parsed = parse(request(method, path, query, body));
    // Must come before std::get, which would throw if the request had been accepted.
    QVERIFY(std::holds_alternative<Refusal>(parsed));
    QCOMPARE(std::get<Refusal>(parsed).httpStatus, status);
    QVERIFY(!std::get<Refusal>(parsed).reason.isEmpty());
}

// GET names in any case, PUT names exactly; a wrongly cased transaction ID in a body is
// simply not there, and unknown parameters are ignored.
void TestAlpacaRequest::parameters_data() {
    QTest::addColumn<Method>("method");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<quint32>("clientId");
    QTest::addColumn<quint32>("transaction");
    QTest::addColumn<QString>("position"); // "-" for none

    QTest::newRow("GET, names as documented")
        << Method::Get << "ClientID=7&ClientTransactionID=42" << QByteArray() << 7u << 42u << "-";
    QTest::newRow("GET, names in lower case")
        << Method::Get << "clientid=7&clienttransactionid=42" << QByteArray() << 7u << 42u << "-";
    // The largest 32-bit value has to survive unsigned and unchanged.
    QTest::newRow("GET, names in capitals")
        << Method::Get << "CLIENTID=7&CLIENTTRANSACTIONID=4294967295" << QByteArray() << 7u
        << 4294967295u << "-";
    // An ID that is not sent reads as 0, here the transaction.
    QTest::newRow("GET, unknown parameter ignored")
        << Method::Get << "Colour=red&ClientID=3" << QByteArray() << 3u << 0u << "-";
    QTest::newRow("PUT, exact names")
        << Method::Put << QString() << QByteArray("Position=2&ClientID=7&ClientTransactionID=9")
        << 7u << 9u << "2";
    // Compare the refused body "ClientTransactionID=x": under its exact name a bad ID is an error,
    // under another case it is not looked at.
    QTest::newRow("PUT, transaction ID in lower case is not there")
        << Method::Put << QString() << QByteArray("Position=2&clienttransactionid=9") << 0u << 0u
        << "2";
    // For a PUT the parameters come from the body alone, so ClientID stays 0 although the query
    // says 5.
    QTest::newRow("PUT, a query does not count")
        << Method::Put << "ClientID=5" << QByteArray("Position=3") << 0u << 0u << "3";
    QTest::newRow("PUT, value not an integer is for the device to judge")
        << Method::Put << QString() << QByteArray("Position=two") << 0u << 0u << "two";
}

void TestAlpacaRequest::parameters() {
    QFETCH(Method, method);
    QFETCH(QString, query);
    QFETCH(QByteArray, body);
    QFETCH(quint32, clientId);
    QFETCH(quint32, transaction);
    QFETCH(QString, position);
    const auto parsed = parse(request(method, Wheel + "position", query, body));
    QVERIFY2(std::holds_alternative<Call>(parsed), qPrintable(refusalText(parsed)));
    const Call& call = std::get<Call>(parsed);
    QCOMPARE(call.clientId, clientId);
    QCOMPARE(call.clientTransactionId, transaction);
    // The fallback "-" keeps an absent Position apart from one sent with an empty value.
    QCOMPARE(call.parameter(QStringLiteral("Position")).value_or(QStringLiteral("-")), position);
}

void TestAlpacaRequest::formBody_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("pairs"); // name, value, name, value ...
    QTest::newRow("plain") << QByteArray("Action=a&Parameters=b")
                           << QStringList{"Action", "a", "Parameters", "b"};
    // "%54" is the letter T, and "%C2%B5" is two bytes that make one character, so the bytes have
    // to be joined before they are read as UTF-8.
    QTest::newRow("plus is a blank, percent a byte of UTF-8")
        << QByteArray("Command=W+GO%54O%C2%B5") << QStringList{"Command", "W GOTO\u00B5"};
    QTest::newRow("first of repeated names counts")
        << QByteArray("Position=1&Position=4") << QStringList{"Position", "1"};
    QTest::newRow("name without value") << QByteArray("Raw") << QStringList{"Raw", ""};
    QTest::newRow("empty pieces skipped")
        << QByteArray("&&Raw=true&") << QStringList{"Raw", "true"};
    QTest::newRow("empty body") << QByteArray() << QStringList{};
}

void TestAlpacaRequest::formBody() {
    QFETCH(QByteArray, body);
    QFETCH(QStringList, pairs);
    QMap<QString, QString> expected;
    // Takes two entries a step; an empty list gives an empty map.
    for (qsizetype i = 0; i + 1 < pairs.size(); i += 2)
        expected.insert(pairs[i], pairs[i + 1]);
    // Whole maps are compared, so an extra entry fails as surely as a missing one.
    QCOMPARE(parseFormBody(body), expected);
}

VEK_TEST(TestAlpacaRequest)
#include "tst_alpacarequest.moc"
