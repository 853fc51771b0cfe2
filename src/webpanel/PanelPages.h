#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The live panel's page, its style and its script: files in the program's resources, served
// as they are (no build step, no framework), only from this server and to no frame.
namespace panelpages {

inline constexpr char Path[] = "/panel";              // the page; its files are below it
inline constexpr char SocketPath[] = "/panel/socket"; // the page's WebSocket
inline constexpr char Title[] = "Live panel";         // the setup pages' link to it

struct File {
    QByteArray contentType;
    QByteArray body;
};

// The file served at a path under Path; nothing where there is none.
std::optional<File> file(const QString& path);

// The page's own style and script, its socket on this server, no framing.
QByteArray contentSecurityPolicy();

} // namespace panelpages
