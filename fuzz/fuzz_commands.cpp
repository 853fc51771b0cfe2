// fuzz_commands: arbitrary bytes through the wheel simulator's command parser, in pieces
// whose sizes the input itself decides. Checked: the pieces make no difference, every command
// is six characters from "W", every data message starts with "*" and ends before its line
// end within 43 characters, everything taken stands in the input in order, and no more than
// one unfinished message is held.

#include "CommandParser.h"
#include "Require.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Item = CommandParser::Item;

void drain(CommandParser& parser, std::vector<Item>& items) {
    while (std::optional<Item> item = parser.next())
        items.push_back(std::move(*item));
    REQUIRE(parser.pending() < CommandParser::DataMessageLength);
}

bool sameItems(const std::vector<Item>& a, const std::vector<Item>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].text != b[i].text)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));

    CommandParser whole;
    std::vector<Item> wholeItems;
    whole.append(input);
    drain(whole, wholeItems);

    CommandParser pieces;
    std::vector<Item> pieceItems;
    for (qsizetype at = 0; at < input.size();) {
        const qsizetype length = 1 + (uchar(input.at(at)) * 31 + at) % 50;
        pieces.append(QByteArrayView(input).sliced(at, std::min(length, input.size() - at)));
        drain(pieces, pieceItems);
        at += length;
    }
    REQUIRE(sameItems(wholeItems, pieceItems));
    REQUIRE(whole.pending() == pieces.pending());

    qsizetype from = 0;
    for (const Item& item : wholeItems) {
        QByteArray bytes = wheelwire::toLine(item.text);
        if (item.kind == Item::Kind::Command) {
            REQUIRE(bytes.size() == CommandParser::CommandLength && bytes.front() == 'W');
        } else {
            REQUIRE(bytes.size() >= 1 && bytes.front() == '*');
            REQUIRE(bytes.size() <= CommandParser::DataMessageLength - 2);
            REQUIRE(!bytes.contains("\r\n"));
            bytes += "\r\n";
        }
        const qsizetype at = input.indexOf(bytes, from);
        REQUIRE(at >= 0);
        from = at + bytes.size();
    }
    REQUIRE(input.size() - from >= whole.pending());
    return 0;
}
