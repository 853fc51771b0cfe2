#include "Row.h"

#include "LivePanel.h"
#include "PanelPages.h"
#include "text/Printable.h"
#include "webhost/WebHost.h"

#include <QWebSocket>

namespace {

// The web host may outlive the panel: then it serves the panel's page no more.
WebHost::Site siteOf(const QPointer<LivePanel>& panel) {
    WebHost::Site site;
    site.title = QString::fromLatin1(panelpages::Title);
    site.prefix = QString::fromLatin1(panelpages::Path);
    site.isPage = [](const QString&) { return true; };
    site.answer = [panel](const WebHost::Request& request) -> WebHost::Reply {
        if (request.method != QHttpServerRequest::Method::Get)
            return WebHost::Answer::text(
                405, QStringLiteral("Method not allowed: these pages take GET."));
        const QString path = request.url.path();
        const std::optional<panelpages::File> file = panelpages::file(path);
        if (!panel || !file)
            return WebHost::Answer::text(
                404, QStringLiteral("No page '%1' here.").arg(printable(path.left(200))));
        return WebHost::Answer{200,
                               file->body,
                               {{"Content-Type", file->contentType},
                                {"Cache-Control", "no-cache"},
                                {"X-Content-Type-Options", "nosniff"},
                                {"X-Frame-Options", "DENY"},
                                {"Content-Security-Policy", panelpages::contentSecurityPolicy()}}};
    };
    site.socketPath = QString::fromLatin1(panelpages::SocketPath);
    // A full panel is said by the panel itself, in its socket's close, for the page to show.
    site.refusal = [panel]() -> std::optional<QString> {
        if (!panel)
            return QStringLiteral("The live panel is no longer served.");
        return std::nullopt;
    };
    site.accept = [panel](QWebSocket* socket) {
        if (panel)
            panel->take(socket);
        else
            socket->close();
    };
    return site;
}

// The live panel, its page and its socket on the web host, for the rest of the run.
class ServedPanel : public QObject {
public:
    ServedPanel(FilterWheel& wheel, WebHost& host) : m_panel(new LivePanel(wheel, this)) {
        host.serve(this, siteOf(m_panel));
    }

private:
    QPointer<LivePanel> m_panel;
};

// Served by default; any value but true or false is said, and the panel served as by default.
void serve(FilterWheel& wheel, const frontend::Hosting& hosting, frontend::Served& served) {
    if (!hosting.web || !hosting.web->isListening())
        return;
    const QString given = hosting.settings.value(QStringLiteral("serve"));
    const QString serve = given.trimmed().toLower();
    if (serve == u"false")
        return;
    if (!serve.isEmpty() && serve != u"true")
        served.warnings.append(QStringLiteral("[%1] serve=%2 ignored: true or false is needed, "
                                              "and the live panel is served")
                                   .arg(hosting.section, printable(given)));
    served.server = std::make_unique<ServedPanel>(wheel, *hosting.web);
    served.said = QStringLiteral("Live panel served at %1%2")
                      .arg(hosting.web->url().chopped(1), QLatin1String(panelpages::Path));
}

} // namespace

frontend::Row webpanel::row() {
    return {"Live panel", "panel", true, serve};
}
