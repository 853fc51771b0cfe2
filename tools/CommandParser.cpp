/*
 * Bytes collect at the end of one buffer and whole items are taken off its front. Having appended
 * some, the caller calls next() until it returns nothing; an unfinished item stays in the buffer
 * for the next round.
 */
#include "CommandParser.h"

std::optional<CommandParser::Item> CommandParser::next() {
    while (!m_input.isEmpty()) {
        const char first = m_input.front();
        if (first == 'W')
            return takeCommand();
        if (first == '*') {
            bool stray = false;
            std::optional<Item> message = takeDataMessage(stray);
            if (!stray)
                return message;
        } else {
            m_input.remove(0, 1); // line noise: no command starts here
        }
    }
    return std::nullopt;
}

std::optional<CommandParser::Item> CommandParser::takeCommand() {
    if (m_input.size() < CommandLength)
        return std::nullopt;
    Item item{Item::Kind::Command, wheelwire::fromLine(m_input.left(CommandLength))};
    m_input.remove(0, CommandLength);
    return item;
}

std::optional<CommandParser::Item> CommandParser::takeDataMessage(bool& stray) {
    // left() bounds the search, so a line end past the message's length does not count.
    const qsizetype lineEnd = m_input.left(DataMessageLength).indexOf("\r\n");
    if (lineEnd < 0) {
        if (m_input.size() < DataMessageLength)
            return std::nullopt;
        m_input.remove(0, 1); // a stray "*": look for a command in what follows
        stray = true;
        return std::nullopt;
    }
    Item item{Item::Kind::DataMessage, wheelwire::fromLine(m_input.left(lineEnd))};
    // The 2 is the line end: a full message has it at index 41, and 43 bytes go.
    m_input.remove(0, lineEnd + 2);
    return item;
}
