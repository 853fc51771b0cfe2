#pragma once

#include <QString>
#include <optional>

// What the wheel can hold as a filter name, and how a typed name becomes the name it holds.
// Every way of naming a filter (the panel's Rename Filter, the network devices, the setup
// page) goes through these, so that no front-end puts on the line what the wheel's rules do
// not allow: a line end or another control character inside a name would end the data
// message early, and the rest of the name would reach the wheel as commands.
namespace namerules {

inline constexpr int NameLength = 8;

// Whether the wheel's 8-bit character set, which is also the line's, holds the character.
inline bool fitsWire(char32_t c) {
    return c <= 0xFF;
}

// Whether a name can hold the character: any of the wheel's set but its control characters.
bool mayHold(char32_t c);

// The first n whole characters of a text: a character of two UTF-16 units is never split.
QString leftCharacters(const QString& text, int n);

// Why the wheel cannot hold the typed name; nothing when it can. A name may hold any
// character of the wheel's 8-bit set (Latin-1) but its control characters; a name of more
// than eight characters is cut, not refused, as the panel has always cut it.
std::optional<QString> refusal(const QString& typed);

// Filled with blanks and cut to eight whole characters, then capitals letter by letter: a
// whole-text upper-casing could lengthen the name (German sharp s becomes two letters), and a
// letter whose capital the wheel's set lacks (micro sign, y with diaeresis) stays as it is.
QString stored(const QString& typed);

// As a person reads it: without the blanks that fill it to eight characters.
QString shown(const QString& held);

} // namespace namerules
