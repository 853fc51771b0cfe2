#include "NetworkModule.h"

#include "AlpacaServer.h"
#include "FilterWheelDevice.h"
#include "indi/DriverStream.h"
#include "indi/IndiServer.h"
#include "indi/WheelDevice.h"
#include "webpanel/LivePanel.h"
#include "webpanel/PanelPages.h"

#include <cstring>
#include <memory>
#include <type_traits>

// What puts the module's front-ends together: each is a folder of its own, written against the
// wheel's face alone, and served here by its name with its section of the settings.

namespace {

using networkmodule::Hosting;
using networkmodule::Served;

// The filter wheel and its server, for the rest of the run.
class ServedWheel : public QObject {
public:
    ServedWheel(FilterWheel& wheel, const Hosting& hosting)
        : m_device(wheel), m_server(m_device, hosting.uniqueIdSeed) {
        m_server.setSetup(hosting.alsoServed, hosting.portMap, hosting.hostNames);
    }

    bool start(const Hosting& hosting, Served* served) {
        if (!m_server.start({QHostAddress(hosting.address), hosting.port}, &served->error))
            return false;
        if (!m_server.discoveryProblem().isEmpty())
            served->warning = QStringLiteral("Alpaca discovery is off: %1. Clients find the "
                                             "wheel only when given its address and port.")
                                  .arg(m_server.discoveryProblem());
        served->where = QStringLiteral("at %1").arg(url());
        return true;
    }

    // "http://127.0.0.1:11111/"
    QString url() const {
        const QHostAddress address = m_server.address();
        const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                                 ? u'[' + address.toString() + u']'
                                 : address.toString();
        return QStringLiteral("http://%1:%2/").arg(host).arg(m_server.httpPort());
    }

    AlpacaServer& server() { return m_server; }

private:
    FilterWheelDevice m_device;
    AlpacaServer m_server;
};

// The INDI device and its server, for the rest of the run.
class ServedIndi : public QObject {
public:
    ServedIndi(FilterWheel& wheel, const Hosting& hosting)
        : m_device(wheel, hosting.deviceName), m_server(m_device) {}

    bool start(const Hosting& hosting, Served* served) {
        return m_server.listen(QHostAddress(hosting.address), hosting.port, &served->error);
    }

private:
    indi::WheelDevice m_device;
    indi::IndiServer m_server;
};

// The INDI device on the program's standard input and output, for the rest of the run.
class ServedIndiDriver : public QObject {
public:
    ServedIndiDriver(FilterWheel& wheel, const Hosting& hosting)
        : m_device(wheel, hosting.deviceName), m_stream(m_device, indi::DriverStream::StandardInput,
                                                        indi::DriverStream::StandardOutput) {
        QObject::connect(&m_stream, &indi::DriverStream::ended, this,
                         [ended = hosting.inputEnded](const QString& why) {
                             if (ended)
                                 ended(why);
                         });
    }

    bool start(const Hosting&, Served* served) { return m_stream.start(&served->error); }

private:
    indi::WheelDevice m_device;
    indi::DriverStream m_stream;
};

// The live panel, its page and its socket served by the Alpaca server it is served beside,
// for the rest of the run. Neither knows the other: this puts the panel's page, its socket and
// its bound into the server's hosting.
class ServedPanel : public QObject {
public:
    ServedPanel(FilterWheel& wheel, const Hosting&) : m_panel(new LivePanel(wheel, this)) {}

    bool start(const Hosting& hosting, Served* served) {
        auto* alpaca = dynamic_cast<ServedWheel*>(hosting.beside);
        if (!alpaca) {
            served->error = QStringLiteral("the live panel is served beside the Alpaca server "
                                           "only");
            return false;
        }
        alpaca->server().host(hostedPanel(m_panel));
        served->where = QStringLiteral("at %1%2").arg(alpaca->url().chopped(1),
                                                      QLatin1String(panelpages::Path));
        return true;
    }

private:
    // The server may outlive the panel: then it serves the panel's page no more.
    static AlpacaServer::Hosted hostedPanel(const QPointer<LivePanel>& panel) {
        AlpacaServer::Hosted hosted;
        hosted.title = QString::fromLatin1(panelpages::Title);
        hosted.prefix = QString::fromLatin1(panelpages::Path);
        hosted.socketPath = QString::fromLatin1(panelpages::SocketPath);
        hosted.page = [panel](const QString& path) -> std::optional<AlpacaServer::HostedPage> {
            const std::optional<panelpages::File> file = panelpages::file(path);
            if (!panel || !file)
                return std::nullopt;
            return AlpacaServer::HostedPage{file->contentType, file->body,
                                            panelpages::contentSecurityPolicy()};
        };
        hosted.refusal = [panel]() -> std::optional<QString> {
            if (!panel)
                return QStringLiteral("The live panel is no longer served.");
            return panel->refusal();
        };
        hosted.accept = [panel](QWebSocket* socket) {
            if (panel)
                panel->take(socket);
            else
                socket->close();
        };
        return hosted;
    }

    QPointer<LivePanel> m_panel;
};

template <typename Front> bool serveAs(FilterWheel& wheel, const Hosting& hosting, Served* served) {
    auto front = std::make_unique<Front>(wheel, hosting);
    if (!front->start(hosting, served))
        return false;
    served->server = front.release();
    return true;
}

struct FrontEnd {
    const char* name;
    bool (*serve)(FilterWheel& wheel, const Hosting& hosting, Served* served);
};

// Every front-end of the module, by the name the program serves it by.
const FrontEnd FrontEnds[] = {
    {networkmodule::Alpaca, serveAs<ServedWheel>},
    {networkmodule::Indi, serveAs<ServedIndi>},
    {networkmodule::IndiDriver, serveAs<ServedIndiDriver>},
    {networkmodule::Panel, serveAs<ServedPanel>},
};

} // namespace

extern "C" Q_DECL_EXPORT int vekFaceVersion() {
    static_assert(std::is_same_v<decltype(&vekFaceVersion), networkmodule::FaceVersion>);
    return FilterWheel::Version;
}

extern "C" Q_DECL_EXPORT bool vekServe(const char* frontEnd, FilterWheel& wheel,
                                       const Hosting& hosting, Served* served) {
    static_assert(std::is_same_v<decltype(&vekServe), networkmodule::Serve>);
    for (const FrontEnd& front : FrontEnds)
        if (std::strcmp(front.name, frontEnd) == 0)
            return front.serve(wheel, hosting, served);
    served->error =
        QStringLiteral("this program has no front-end \"%1\"").arg(QString::fromUtf8(frontEnd));
    return false;
}
