#include "ListenAddress.h"

#include "text/Printable.h"

#include <QRegularExpression>
#include <algorithm>
#ifdef Q_OS_WIN
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

namespace {

// Visible ASCII only. inet_pton reads a C string and stops at a NUL, and Latin-1 turns
// what it cannot hold into '?': either way it would judge other text than the whole.
bool visibleAscii(const QString& text) {
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

// A numeric IPv4 or IPv6 address (with a scope after "%" for a link-local one), as the
// operating system reads it.
bool numericAddress(const QString& text) {
    if (!visibleAscii(text))
        return false;
    const QByteArray bytes = text.toLatin1();
    in6_addr buffer;
    if (::inet_pton(AF_INET, bytes.constData(), &buffer) == 1)
        return true;
    const qsizetype scope = bytes.indexOf('%');
    const QByteArray address = scope < 0 ? bytes : bytes.left(scope);
    return (scope < 0 || scope + 1 < bytes.size()) &&
           ::inet_pton(AF_INET6, address.constData(), &buffer) == 1;
}

} // namespace

std::optional<ListenAddress> parseListenAddress(const QString& text, QString* error) {
    static const QRegularExpression form(
        QStringLiteral("^(?:(\\[[^\\]]+\\]|[^:\\[\\]]+):)?([0-9]{1,5})$"));
    const auto match = form.match(text.trimmed());
    const int port = match.captured(2).toInt();
    ListenAddress where;
    QString address = match.captured(1);
    if (address.startsWith(u'['))
        address = address.mid(1, address.size() - 2);
    if (!address.isEmpty())
        where.address = address;
    if (!match.hasMatch() || port < 1 || port > 65535 || !numericAddress(where.address)) {
        if (error)
            *error = QStringLiteral("'%1' is not [ADDRESS:]PORT, a port from 1 to 65535 and "
                                    "optionally a numeric address, for example 11111 or "
                                    "192.168.1.20:11111")
                         .arg(printable(text));
        return std::nullopt;
    }
    where.port = quint16(port);
    return where;
}

QString listenUrl(const ListenAddress& where) {
    const QString address =
        where.address.contains(u':') ? u'[' + where.address + u']' : where.address;
    return QStringLiteral("http://%1:%2/").arg(address).arg(where.port);
}
