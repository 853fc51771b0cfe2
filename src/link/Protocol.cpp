/*
 * Turns commands and names into wire text and reads values back out of replies, with no state kept
 * between calls. classifyReply() comes first on the receiving side, because replyPosition(),
 * replyIdentity() and errorCode() cut by position without checking the kind. replyPosition() also
 * needs a non-empty text.
 */
#include "Protocol.h"

#include <QList>

namespace protocol {

QString gotoCommand(int filterNumber) {
    return QStringLiteral("WGOTO") + QString::number(filterNumber);
}

std::optional<QString> loadCommand(const QString& wheelId) {
    static const QString letters = QStringLiteral("ABCDE");
    // The length test has to stand beside contains(), which looks for a substring: the empty text
    // and "BC" would both pass it.
    if (wheelId.size() != 1 || !letters.contains(wheelId))
        return std::nullopt;
    return QStringLiteral("WLOAD") + wheelId;
}

QString nameLoadData(const FilterNames& names) {
    QString data = QStringLiteral("*");
    for (const QString& name : names)
        data += name;
    return data;
}

QString nameLoadMessage(const FilterNames& names) {
    return nameLoadData(names) + QChar(13) + QChar(10);
}

ReplyKind classifyReply(const QString& reply) {
    if (reply.isEmpty())
        return ReplyKind::Other;
    const QChar first = reply.at(0);
    if (first == u'*')
        return ReplyKind::MoveDone;
    if (first == u'!')
        return ReplyKind::CommandDone;
    if (first >= u'1' && first <= u'5')
        return ReplyKind::Position;
    if (first >= u'A' && first <= u'D')
        return ReplyKind::Identity;
    // "E" alone is an identity but also opens two longer replies, so those are ruled out first.
    if (first == u'E') {
        if (reply.startsWith(QStringLiteral("ER")))
            return ReplyKind::Error;
        if (reply.startsWith(QStringLiteral("EN")))
            return ReplyKind::NoIdentity;
        return ReplyKind::Identity;
    }
    return ReplyKind::Other;
}

int replyPosition(const QString& reply) {
    return reply.at(0).digitValue();
}

QString replyIdentity(const QString& reply) {
    return reply.left(1);
}

QString errorCode(const QString& reply) {
    // "ER12" gives "12", "ER1" gives "1" and "ER" gives an empty text.
    return reply.mid(2, 2);
}

FilterNames splitNameBlock(const QString& block) {
    FilterNames names;
    // A block of 12 characters fills the first name, gives the second 4 characters and leaves the
    // other three empty.
    for (int i = 0; i < FilterCount; ++i)
        names[i] = block.mid(i * NameLength, NameLength);
    return names;
}

QString fromWire(const QByteArray& bytes) {
    return QString::fromLatin1(bytes);
}

QByteArray toWire(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const char32_t c : text.toUcs4())
        bytes.append(fitsWire(c) ? char(c) : '?');
    return bytes;
}

} // namespace protocol
