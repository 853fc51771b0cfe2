/*
 * Decides from the headers alone whether a request is addressed to this server and, for a change,
 * whether one of its own pages sent it. serverNames gathers the acceptable addresses and names,
 * and both public checks pass them to refuseHost. refuseForeignSource then compares Origin or
 * Referer with the Authority that refuseHost parsed from Host. An empty result lets the request go
 * on; a string is the reason for refusing it.
 */
#include "RequestSource.h"

#include "text/Printable.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>
#include <algorithm>

namespace webhost {

namespace {

// A host as a URL or a Host header names it, and its port: 80 when none is given.
struct Authority {
    QString host; // lower case; an IP address as Qt writes it, without brackets
    int port = 80;

    bool operator==(const Authority&) const = default;
};

QString normalHost(QString host) {
    // A name may be written with the root's dot at its end: "localhost." must compare equal to
    // "localhost".
    if (host.endsWith(u'.'))
        host.chop(1);
    // Qt's spelling makes two forms of one address equal: "0:0:0:0:0:0:0:1" becomes "::1".
    const QHostAddress address(host);
    return address.isNull() ? host.toLower() : address.toString();
}

// "name", "name:port", "192.0.2.1:port", "[2001:db8::1]:port".
std::optional<Authority> parseHost(const QByteArray& value) {
    // Group 1 is a bracketed address, group 2 a name or IPv4 address, group 3 the port.
    // "[::1]:11111" gives "::1" and 11111; "::1" without brackets does not match, since group 2
    // admits no colon.
    static const QRegularExpression form(
        QStringLiteral("^(?:\\[([0-9A-Fa-f:.]+)\\]|([^:\\[\\]@/\\s]+))(?::([0-9]{1,5}))?$"));
    const auto match = form.match(QString::fromLatin1(value.trimmed()));
    if (!match.hasMatch())
        return std::nullopt;
    const QString v6 = match.captured(1);
    if (!v6.isEmpty() && QHostAddress(v6).protocol() != QAbstractSocket::IPv6Protocol)
        return std::nullopt;
    const QString port = match.captured(3);
    return Authority{normalHost(v6.isEmpty() ? match.captured(2) : v6),
                     port.isEmpty() ? 80 : port.toInt()};
}

// Pages of this server are served over plain HTTP; anything else is another site.
std::optional<Authority> parseSite(const QByteArray& value) {
    const QUrl url(QString::fromLatin1(value.trimmed()), QUrl::StrictMode);
    // A browser's "Origin: null" ends here: it has no scheme, so it counts as another site.
    if (!url.isValid() || url.scheme() != u"http" || url.host().isEmpty())
        return std::nullopt;
    return Authority{normalHost(url.host()), url.port(80)};
}

QList<QByteArray> values(const Headers& headers, const QByteArray& name) {
    QList<QByteArray> found;
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            found.append(value);
    return found;
}

bool namesThisServer(const Authority& host, const ServerNames& server) {
    const QHostAddress address(host.host);
    if (address.isNull())
        return server.names.contains(host.host);
    return address.isEqual(server.listen, QHostAddress::TolerantConversion) ||
           std::any_of(server.addresses.begin(), server.addresses.end(),
                       [&](const QHostAddress& own) {
                           return address.isEqual(own, QHostAddress::TolerantConversion);
                       });
}

QString quoted(const QByteArray& value) {
    // The client chose this text, so its length is bounded before it goes into a reason.
    return printable(QString::fromLatin1(value.left(200)));
}

std::optional<QString> refuseHost(const QList<QByteArray>& hosts, const ServerNames& server,
                                  std::optional<Authority>& host) {
    if (hosts.size() > 1)
        return QStringLiteral("The request names more than one Host.");
    // Without a Host the request passes this rule and host stays empty; refuseForeignSource then
    // refuses any Origin or Referer that comes with it.
    if (hosts.isEmpty())
        return std::nullopt;
    host = parseHost(hosts.first());
    if (!host)
        return QStringLiteral("The request is addressed to '%1', which is no host name.")
            .arg(quoted(hosts.first()));
    if (!namesThisServer(*host, server))
        return QStringLiteral("The request is addressed to '%1', which is neither the "
                              "address this server listens on nor an address or name of this "
                              "computer. A web site's own name pointed at this computer (DNS "
                              "rebinding) may not read or change the wheel. If this computer "
                              "is yours to reach by that name, add it to the settings file: "
                              "host-names=%2 under [%3].")
            .arg(quoted(hosts.first()), printable(host->host), server.section);
    return std::nullopt;
}

} // namespace

ServerNames serverNames(const QHostAddress& listen, const QStringList& extraNames,
                        const QString& section) {
    ServerNames server;
    server.listen = listen;
    server.section = section;
    server.addresses = QNetworkInterface::allAddresses();
    const QString host = QSysInfo::machineHostName().toLower();
    const QString domain = QHostInfo::localDomainName().toLower();
    server.names = {QStringLiteral("localhost")};
    if (!host.isEmpty()) {
        // A host name of "pc.lan" with the domain "home" yields pc.lan, pc, pc.local and pc.home.
        const QString shortName = host.section(u'.', 0, 0);
        server.names << host << shortName << shortName + QStringLiteral(".local");
        if (!domain.isEmpty())
            server.names << shortName + u'.' + domain;
    }
    // Added names take the same form as a parsed Host, because namesThisServer compares them
    // exactly.
    for (const QString& name : extraNames)
        server.names.append(normalHost(name.trimmed()));
    server.names.removeDuplicates();
    return server;
}

std::optional<QString> refuseForeignHost(const Headers& headers, const ServerNames& server) {
    std::optional<Authority> host;
    return refuseHost(values(headers, "host"), server, host);
}

std::optional<QString> refuseForeignSource(const Headers& headers, const ServerNames& server) {
    std::optional<Authority> host;
    if (const auto refused = refuseHost(values(headers, "host"), server, host))
        return refused;
    QList<QByteArray> sites = values(headers, "origin");
    const char* header = "Origin";
    if (sites.isEmpty()) {
        sites = values(headers, "referer");
        header = "Referer";
    }
    // With neither header there is nothing to compare and the request goes on; when a header is
    // repeated, each value must match.
    for (const QByteArray& site : sites) {
        const std::optional<Authority> from = parseSite(site);
        if (!host || !from || *from != *host)
            return QStringLiteral("The request comes from a page of another site "
                                  "(%1: %2), not from this server's own pages. A web page may "
                                  "not change the wheel; open this server's setup page instead.")
                .arg(QLatin1String(header), quoted(site));
    }
    return std::nullopt;
}

} // namespace webhost
