#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

// Where a request that would change something comes from. The protocols served on the web host
// have no authentication, and a browser lets any web site send a form or a fetch to
// http://127.0.0.1:11111/, so a page the user happens to visit could move the wheel. Browsers say
// which page sent a request (Origin, else Referer) and which name they addressed (Host); imaging
// programs send neither Origin nor Referer. These rules refuse:
// - an Origin (or, without one, a Referer) that is not the server itself, that is, not the
//   same scheme, name and port as the request's Host;
// - a Host that is neither the listen address nor an address or name of this computer: a
//   name the user did not give this computer is a web site's own name pointed at it (DNS
//   rebinding), whose pages would otherwise count as the server's.
namespace webhost {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// The names a request may address the server by.
struct ServerNames {
    QHostAddress listen;
    QList<QHostAddress> addresses; // this computer's own
    QStringList names;             // lower case: localhost, the host name, ...
    QString section;               // of the settings file, where the user adds names
};

// The listen address, this computer's addresses, "localhost" and this computer's host name,
// alone, with ".local" (multicast DNS) and with its domain; and the names the user added
// (a DNS alias, a router's name for this computer) in the section named.
ServerNames serverNames(const QHostAddress& listen, const QStringList& extraNames,
                        const QString& section);

// Nothing when the request may go on; the reason for a 403 otherwise.
std::optional<QString> refuseForeignSource(const Headers& headers, const ServerNames& server);

// The Host rule alone: for reads of the setup pages, which a page of another site may link
// to (and so name as Origin or Referer) but must not read under its own name.
std::optional<QString> refuseForeignHost(const Headers& headers, const ServerNames& server);

} // namespace webhost
