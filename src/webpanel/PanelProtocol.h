#pragma once

#include "face/FilterWheel.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <variant>

// What the live panel and a browser say to each other over the WebSocket, as JSON text
// messages. The server sends the wheel's state on joining and on every change, a beat while
// nothing changes, and tells a client alone why its intent was refused; a client sends intents,
// each a key of the panel.
// docs/developing.md lists the messages both ways.
namespace panelprotocol {

enum class Key { Connect, Disconnect, Home, Next, Back, GoTo };

struct Intent {
    Key key = Key::Connect;
    int slot = 0; // GoTo: as the client gave it; the face says whether there is such a slot
    bool operator==(const Intent&) const = default;
};

// Why a message is no intent, as a sentence for the client.
struct Malformed {
    QString reason;
};

// What a message longer than this is refused for, unread.
inline constexpr qint64 MaxIntentBytes = 1024;

std::variant<Intent, Malformed> parseIntent(const QString& message);
// The intent's name as a client writes it: "connect", "goto", ...
QString nameOf(Key key);

// {"type":"state",...}: the wheel now, as the page shows it.
QString stateMessage(const FilterWheel::State& state);
// {"type":"refused","intent":...,"reason":...}; no intent for a message that was none.
QString refusalMessage(const QString& intent, const QString& reason);
// {"type":"beat","every":2000}: the program is there, and says so again within every ms.
QString beatMessage(std::chrono::milliseconds every);

} // namespace panelprotocol
