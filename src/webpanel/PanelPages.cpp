#include "PanelPages.h"

#include <QFile>
#include <array>

namespace panelpages {

namespace {

struct Served {
    const char* path;
    const char* resource;
    const char* contentType;
};

constexpr std::array<Served, 5> Files{{
    {"/panel", ":/webpanel/panel.html", "text/html; charset=utf-8"},
    {"/panel/", ":/webpanel/panel.html", "text/html; charset=utf-8"},
    {"/panel/panel.css", ":/webpanel/panel.css", "text/css; charset=utf-8"},
    {"/panel/panel.js", ":/webpanel/panel.js", "text/javascript; charset=utf-8"},
    {"/panel/icon.svg", ":/webpanel/icon.svg", "image/svg+xml"},
}};

} // namespace

std::optional<File> file(const QString& path) {
    for (const Served& served : Files) {
        if (path != QLatin1String(served.path))
            continue;
        QFile resource(QString::fromLatin1(served.resource));
        if (!resource.open(QIODevice::ReadOnly))
            return std::nullopt;
        return File{served.contentType, resource.readAll()};
    }
    return std::nullopt;
}

// 'self' lets the script open its WebSocket to the server that served the page (CSP Level 3
// counts ws: on the same host and port as the page's own origin).
QByteArray contentSecurityPolicy() {
    return "default-src 'none'; style-src 'self'; script-src 'self'; connect-src 'self'; "
           "img-src 'self'; form-action 'none'; frame-ancestors 'none'; base-uri 'none'";
}

} // namespace panelpages
