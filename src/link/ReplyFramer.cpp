/*
 * Cuts received text into replies from the front: first() gets a reply's own length from
 * replyLength() and adds the line ends behind it, and all() repeats this until the text is used
 * up. A length of 0 means the reply may still grow, which first() passes on as no result.
 * nameBlock() works by count instead of by opening characters. Nothing is remembered between
 * calls, so unfinished text stays with the caller.
 */
#include "ReplyFramer.h"

#include "rules/NameRules.h"

#include <QList>

namespace framing {

namespace {

using protocol::ReplyKind;

constexpr qsizetype ErrorLength = 4; // "ER" and the two characters of the code

bool lineEnd(QChar c) {
    return c == u'\r' || c == u'\n';
}

bool beginsReply(QChar c) {
    return c == u'*' || c == u'!' || (c >= u'1' && c <= u'5') || (c >= u'A' && c <= u'E');
}

// The reply's own characters, before any line end that follows it; 0 while it may go on.
qsizetype replyLength(const QString& text, ReplyKind* kind, bool complete) {
    const QChar c = text.at(0);
    if (c == u'E') {
        if (text.size() == 1) {
            *kind = ReplyKind::Identity;
            return complete ? 1 : 0;
        }
        if (text.at(1) == u'N') {
            *kind = ReplyKind::NoIdentity;
            return 2;
        }
        if (text.at(1) != u'R') {
            *kind = ReplyKind::Identity;
            return 1;
        }
        *kind = ReplyKind::Error;
        if (text.size() >= ErrorLength)
            return ErrorLength;
        return complete ? text.size() : 0;
    }
    *kind = protocol::classifyReply(QString(c));
    if (*kind != ReplyKind::Other)
        return 1;
    // Characters that begin no reply, up to one that does.
    qsizetype n = 1;
    // Line ends inside noise are swallowed here too: "x\r\n*" gives a length of 3 and leaves "*"
    // for the next cut.
    while (n < text.size() && !beginsReply(text.at(n)))
        ++n;
    return n;
}

} // namespace

std::optional<Cut> first(const QString& text, bool complete) {
    if (text.isEmpty())
        return std::nullopt;
    ReplyKind kind = ReplyKind::Other;
    qsizetype length = replyLength(text, &kind, complete);
    if (length == 0)
        return std::nullopt;
    while (length < text.size() && lineEnd(text.at(length)))
        ++length;
    return Cut{{text.left(length), kind, false}, length};
}

QList<Frame> all(const QString& text) {
    QList<Frame> frames;
    for (qsizetype at = 0; at < text.size();) {
        // The text is never empty here and complete is true, so a cut of at least one character
        // comes back: it can be used unchecked, and the loop moves on.
        const std::optional<Cut> cut = first(text.mid(at), true);
        frames.append(cut->frame);
        at += cut->length;
    }
    return frames;
}

bool incomplete(const QString& text) {
    return !text.isEmpty() && !first(text, false);
}

qsizetype noiseBeforeBlock(const QString& text) {
    qsizetype noise = 0;
    while (noise < text.size() && !namerules::mayHold(text.at(noise).unicode()))
        ++noise;
    return noise;
}

std::optional<QString> nameBlock(const QString& came, QString* before, QString* after) {
    constexpr qsizetype length = protocol::NameBlockLength;
    const qsizetype noise = noiseBeforeBlock(came);
    // With 2 noise characters, 41 received leave only 39 and give nothing, while 43 give the block
    // and one character in after. When nothing is returned, before and after are left as they
    // were.
    if (came.size() - noise < length)
        return std::nullopt;
    *before = came.left(noise);
    *after = came.mid(noise + length);
    return came.mid(noise, length);
}

} // namespace framing
