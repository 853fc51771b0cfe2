#pragma once

#include "Protocol.h"

#include <QString>
#include <optional>

// Where one of the wheel's replies ends. A USB adapter hands over whatever arrived within its
// latency time in one read: a reply may come in two reads, and two replies in one. The
// replies themselves are short and known by their first characters, so the stream can be cut
// into them again:
//
//   "*"  "!"  a digit "1" to "5"  a letter "A" to "D"  "EN"  "ER" and two characters
//   "E" followed by anything but "R" or "N" (the letter "E")
//
// A carriage return or line feed after a reply belongs to it. Characters that begin no reply
// (noise, a lower-case letter, "0") are one reply of kind Other, up to the next character
// that begins one.
//
// "E", "ER" and "ER" with one character may still be the beginning of something longer: they
// wait for the next read, and are taken as they are once the completion time has passed
// without it (`complete`).
//
// The name block has no marker of its own: it is the 40 characters that answer "WREAD ",
// and is cut by the caller, which knows when it is due (nameBlock below).
namespace framing {

struct Frame {
    QString text; // as received, the line ends after the reply included
    protocol::ReplyKind kind = protocol::ReplyKind::Other;
    bool nameBlock = false;

    bool operator==(const Frame&) const = default;
};

// The first reply of the text, and how many characters it takes; nothing while the text is
// only the beginning of a reply and `complete` is false. With `complete` the beginning is
// taken as it is: "E" is the letter, "ER" and "ER1" errors with what code there is.
struct Cut {
    Frame frame;
    qsizetype length = 0;
};
std::optional<Cut> first(const QString& text, bool complete);

// Every reply of a text that is complete (a read whose completion time has passed, or text
// already framed once): the same cuts as `first`, one after another.
QList<Frame> all(const QString& text);

// Whether the text could still become a longer reply than it is ("E", "ER", "ER1").
bool incomplete(const QString& text);

// How many characters at the beginning of the text no name can hold: noise, when they come
// ahead of the name block.
qsizetype noiseBeforeBlock(const QString& text);

// The name block out of what came once it was due: characters no name holds are noise before
// it; the block is the 40 characters after them, and nothing that follows its 40th character is
// part of it. Nothing while fewer than 40 have come after the noise. `before` and `after` take
// what is not the block.
std::optional<QString> nameBlock(const QString& came, QString* before, QString* after);

} // namespace framing
