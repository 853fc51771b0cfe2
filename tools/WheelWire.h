#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <array>

// The wheel's side of the serial line, written from the wire format and sharing nothing with
// the program's own protocol code: a fault in both would otherwise pass every round trip.
//
// Commands are six bytes that begin with "W", with nothing after them; the name-load data
// message is "*", forty name bytes and a carriage return and line feed. Every character is
// one byte of Latin-1.
namespace wheelwire {

inline constexpr int SlotCount = 5;
inline constexpr int NameBytes = 8;
inline constexpr int BlockBytes = SlotCount * NameBytes; // the answer to "WREAD "
inline constexpr int CommandBytes = 6;
inline constexpr int DataMessageBytes = 1 + BlockBytes + 2;

inline constexpr char SerialMode[] = "WSMODE";
inline constexpr char ExitSerialMode[] = "WEXITS";
inline constexpr char Home[] = "WHOME ";
inline constexpr char QueryFilter[] = "WFILTR";
inline constexpr char Identify[] = "WIDENT";
inline constexpr char ReadNames[] = "WREAD ";
inline constexpr char GoTo[] = "WGOTO";
inline constexpr char Load[] = "WLOAD";

using Names = std::array<QString, SlotCount>;

// A name as the wheel's store holds it: eight bytes, blanks after a shorter one.
inline QString storedName(const QString& name) {
    return name.leftJustified(NameBytes, u' ', true);
}

// The store's forty bytes, names one after the other.
inline QString block(const Names& names) {
    QString text;
    for (const QString& name : names)
        text += storedName(name);
    return text;
}

// Bytes 1 to 8 name slot 1, 9 to 16 slot 2, and so on; what the message lacks is blank.
inline Names namesOf(const QString& text) {
    const QString whole = text.leftJustified(BlockBytes, u' ', true);
    Names names;
    for (int slot = 0; slot < SlotCount; ++slot)
        names[slot] = whole.mid(slot * NameBytes, NameBytes);
    return names;
}

inline QString fromLine(const QByteArray& bytes) {
    return QString::fromLatin1(bytes);
}

// A character Latin-1 lacks goes out as "?", as a byte-wide store would keep it.
inline QByteArray toLine(const QString& text) {
    QByteArray bytes;
    for (const char32_t c : text.toUcs4())
        bytes.append(c <= 0xFF ? char(c) : '?');
    return bytes;
}

} // namespace wheelwire
