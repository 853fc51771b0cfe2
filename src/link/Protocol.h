#pragma once

#include "rules/NameRules.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <optional>

// The wheel's serial vocabulary. Every command is six characters sent in one write with
// nothing appended; replies are told apart by their first one or two characters.
namespace protocol {

inline constexpr auto LineSettings = "19200,N,8,1";

inline constexpr auto cmdSerialMode = "WSMODE";
inline constexpr auto cmdExitSerialMode = "WEXITS";
inline constexpr auto cmdHome = "WHOME "; // the trailing blank is part of the command
inline constexpr auto cmdIdentify = "WIDENT";
inline constexpr auto cmdReadNames = "WREAD "; // the trailing blank is part of the command
inline constexpr auto cmdQueryFilter = "WFILTR";

inline constexpr int FilterCount = 5;
inline constexpr int NameLength = namerules::NameLength;
inline constexpr int NameBlockLength = FilterCount * NameLength; // 40

using FilterNames = std::array<QString, FilterCount>;

// "WGOTO" and the single digit of the filter (1 to 5), no blank between them.
QString gotoCommand(int filterNumber);

// "WLOAD" and the identity letter; no command for an identity other than "A" to "E".
std::optional<QString> loadCommand(const QString& wheelId);

// "*" and the five names as held, nothing between them (the program's SendData).
QString nameLoadData(const FilterNames& names);

// The name-load data message as written: nameLoadData plus carriage return and line feed.
QString nameLoadMessage(const FilterNames& names);

enum class ReplyKind {
    MoveDone,    // "*": end of a motion wait, the position is polled
    CommandDone, // "!": end of a wait, no poll
    Position,    // "1" to "5"
    Identity,    // "A" to "D", or "E" not followed by "R" or "N"
    Error,       // "ER" and up to two code characters
    NoIdentity,  // "EN"
    Other,       // anything else, including the empty text
};

ReplyKind classifyReply(const QString& reply);

// Filter number of a Position reply, identity letter of an Identity reply.
int replyPosition(const QString& reply);
QString replyIdentity(const QString& reply);

// Characters 3 and 4 of an "ER" reply, as many as there are.
QString errorCode(const QString& reply);

// Characters 1-8, 9-16, ... 33-40 of a name block; names are cut where the text ends.
FilterNames splitNameBlock(const QString& block);

// One character is one byte on the line: received bytes map one to one (Latin-1), and a
// character the line cannot carry in one byte goes out as "?". A character stored as two
// UTF-16 units (an emoji) is still one character and one "?", so names keep their 8 bytes.
QString fromWire(const QByteArray& bytes);
QByteArray toWire(const QString& text);

using namerules::fitsWire;
using namerules::leftCharacters;

} // namespace protocol
