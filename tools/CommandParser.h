#pragma once

#include "WheelWire.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

// What the wheel makes of the bytes it receives: six-character commands that begin with "W",
// and the name-load data message, "*" and the names up to a carriage return and line feed.
// Anything else before a "W" or "*" is line noise and skipped; a "*" with no line end within
// the message's 43 characters is a stray one. Bytes are taken as they come, in any pieces.
class CommandParser {
public:
    static constexpr int CommandLength = wheelwire::CommandBytes;
    // "*", the 40 name characters, carriage return, line feed.
    static constexpr int DataMessageLength = wheelwire::DataMessageBytes;

    struct Item {
        enum class Kind { Command, DataMessage };
        Kind kind;
        QString text; // a data message with its "*" and without its line end
    };

    void append(QByteArrayView bytes) { m_input.append(bytes); }
    // The next whole command or message; nothing until more bytes have come.
    std::optional<Item> next();
    // Bytes held for a command or message not yet whole.
    qsizetype pending() const { return m_input.size(); }

private:
    std::optional<Item> takeCommand();
    std::optional<Item> takeDataMessage(bool& stray);

    QByteArray m_input;
};
