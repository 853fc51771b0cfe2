/*
 * Turns a client's JSON text into an intent, and the wheel's state, refusals and beats into JSON
 * text. One table of key names serves both directions: parseIntent looks a client's word up in it,
 * and nameOf goes from the key back to the word. Parsing stops at the first thing wrong and gives
 * a sentence for the client in place of an intent. Nothing is kept between calls, so each message
 * stands on its own.
 */
#include "PanelProtocol.h"

#include "text/Printable.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <array>
#include <cmath>

namespace panelprotocol {

namespace {

struct Named {
    Key key;
    const char* name;
};

// A key left out here can be neither parsed nor named. The refusal at the end of parseIntent
// spells out the same six words by hand, so the two change together.
constexpr std::array<Named, 6> Keys{{
    {Key::Connect, "connect"},
    {Key::Disconnect, "disconnect"},
    {Key::Home, "home"},
    {Key::Next, "next"},
    {Key::Back, "back"},
    {Key::GoTo, "goto"},
}};

QString stepName(FilterWheel::Step step) {
    switch (step) {
    case FilterWheel::Step::Homing:
        return QStringLiteral("homing");
    case FilterWheel::Step::ReadingNames:
        return QStringLiteral("reading names");
    case FilterWheel::Step::ReadingIdentity:
        return QStringLiteral("reading identity");
    case FilterWheel::Step::None:
        break;
    }
    // Reached from None and from any value outside the enum. The switch has no default, so a
    // compiler that checks enum switches can point at a step added later.
    return QStringLiteral("none");
}

// A failure's sentence, or empty while there is none.
QString failure(const FilterWheel::Result& result) {
    return result.ok() ? QString() : result.text;
}

// What the client sent, quoted in a refusal: short, and nothing in it that could pass for
// anything but text.
QString quoted(const QString& text) {
    // Cut first, so that printable() gets at most 40 characters however long the client's word
    // was.
    return printable(text.left(40));
}

// Takes a whole number and leaves its range to the face: 3 and 3.0 give slot 3, 0 passes through
// as it is, while 2.5, the text "3" and a missing slot are refused.
std::variant<Intent, Malformed> slotOf(const QJsonObject& message) {
    const QJsonValue slot = message.value(QStringLiteral("slot"));
    const double number = slot.toDouble(std::nan(""));
    // The bound comes before the cast because converting a double that an int cannot hold is
    // undefined.
    if (!slot.isDouble() || number != std::trunc(number) || std::abs(number) > 1e6)
        return Malformed{QStringLiteral("\"goto\" needs \"slot\": a whole number, 1 to %1.")
                             .arg(FilterWheel::SlotCount)};
    return Intent{Key::GoTo, int(number)};
}

} // namespace

QString nameOf(Key key) {
    for (const Named& named : Keys)
        if (named.key == key)
            return QString::fromLatin1(named.name);
    return {};
}

std::variant<Intent, Malformed> parseIntent(const QString& message) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8(), &error);
    // An array parses without error and yet is no object, so both are tested.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return Malformed{QStringLiteral("A message to the panel is a JSON object such as "
                                        "{\"intent\":\"next\"}.")};
    const QJsonObject object = document.object();
    const QJsonValue intent = object.value(QStringLiteral("intent"));
    if (!intent.isString())
        return Malformed{QStringLiteral("The message names no \"intent\".")};
    for (const Named& named : Keys) {
        // The match is exact, letter case included: "Next" is refused where "next" is taken.
        if (intent.toString() != QLatin1String(named.name))
            continue;
        if (named.key == Key::GoTo)
            return slotOf(object);
        return Intent{named.key};
    }
    return Malformed{QStringLiteral("The panel has no key \"%1\": it takes connect, disconnect, "
                                    "home, next, back and goto.")
                         .arg(quoted(intent.toString()))};
}

QString stateMessage(const FilterWheel::State& state) {
    QJsonArray names;
    for (const QString& held : state.names)
        names.append(FilterWheel::shownName(held));
    const QJsonObject message{
        {"type", "state"},
        {"connected", state.connected},
        {"connecting", state.connecting},
        {"step", stepName(state.step)},
        {"connectFailure", failure(state.connectOutcome)},
        {"moving", state.moving},
        {"moveFailure", failure(state.moveOutcome)},
        {"slot", state.slot},
        {"slotName", state.slotName()},
        {"names", names},
        {"identity", state.identity},
        {"display", state.display},
        {"flashing", state.flashing},
        {"linkWarning", state.linkWarning()},
        {"panelBusy", state.panelBusy},
        {"device", state.device},
        {"port", state.port},
        {"summary", state.summary()},
    };
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

QString refusalMessage(const QString& intent, const QString& reason) {
    QJsonObject message{{"type", "refused"}, {"reason", reason}};
    if (!intent.isEmpty())
        message.insert(QStringLiteral("intent"), intent);
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

QString beatMessage(std::chrono::milliseconds every) {
    // The cast picks one JSON number type: count() may be a long, which fits int, qint64 and
    // double equally well and would not compile.
    const QJsonObject message{{"type", "beat"}, {"every", qint64(every.count())}};
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

} // namespace panelprotocol
