#include "NetworkDevice.h"

#include "PortListing.h"
#include "face/FilterWheel.h"
#include "net/NetworkModule.h"
#include "text/Printable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <algorithm>
#include <optional>

namespace {

// Beside the program in a build tree; in the package's library folder once installed
// (VEK_MODULE_DIR is that folder relative to the program's).
QString modulePath() {
    const QDir programDir(QCoreApplication::applicationDirPath());
    const QString name = QStringLiteral(VEK_NETWORK_MODULE);
    const QString beside = programDir.filePath(name);
    if (QFileInfo::exists(beside))
        return beside;
    return QDir::cleanPath(programDir.filePath(QStringLiteral(VEK_MODULE_DIR "/") + name));
}

// The module's front-end on the wheel; the reason in error when it cannot be loaded or serve.
QObject* serveFromModule(FilterWheel& wheel, const char* frontEnd,
                         const networkmodule::Hosting& hosting, networkdevice::Started& started) {
    QLibrary module(modulePath());
    module.setLoadHints(QLibrary::ResolveAllSymbolsHint); // a missing symbol fails here
    const auto version = reinterpret_cast<networkmodule::FaceVersion>(
        module.resolve(networkmodule::FaceVersionSymbol));
    const auto serve =
        reinterpret_cast<networkmodule::Serve>(module.resolve(networkmodule::ServeSymbol));
    if (!version || !serve) {
        started.error = module.errorString();
        return nullptr;
    }
    if (version() != FilterWheel::Version) {
        started.error = QStringLiteral("%1 was built for another version of this program")
                            .arg(module.fileName());
        return nullptr;
    }
    networkmodule::Served served;
    const bool serving = serve(frontEnd, wheel, hosting, &served);
    started.error = served.error;
    started.warning = served.warning;
    return serving ? served.server : nullptr;
}

// "127.0.0.1:7624", "[::1]:7624"
QString hostAndPort(const ListenAddress& where) {
    return listenUrl(where).mid(7).chopped(1);
}

// A front-end with its own section of the settings, and where it listens when it does.
networkmodule::Hosting hostingOf(const Configuration& config, const char* section,
                                 const std::optional<ListenAddress>& where = std::nullopt) {
    networkmodule::Hosting hosting;
    hosting.settings = config.sections.value(QString::fromLatin1(section));
    if (where) {
        hosting.address = where->address;
        hosting.port = where->port;
    }
    return hosting;
}

// An INDI client is given the address and port, as here.
networkdevice::Started startIndi(FilterWheel& wheel, const Configuration& config) {
    networkdevice::Started started;
    networkmodule::Hosting hosting = hostingOf(config, networkmodule::Indi, config.indi);
    hosting.deviceName = config.indiDevice;
    started.server.reset(serveFromModule(wheel, networkmodule::Indi, hosting, started));
    if (started.server)
        started.served = QStringLiteral("INDI device \"%1\" served at %2")
                             .arg(config.indiDevice, hostAndPort(*config.indi));
    else
        started.error = QStringLiteral("The INDI server cannot start on %1: %2")
                            .arg(hostAndPort(*config.indi), started.error);
    return started;
}

networkdevice::Started startIndiDriver(FilterWheel& wheel, const Configuration& config,
                                       const std::function<void(const QString&)>& inputEnded) {
    networkdevice::Started started;
    networkmodule::Hosting hosting = hostingOf(config, networkmodule::Indi);
    hosting.deviceName = config.indiDevice;
    hosting.inputEnded = inputEnded;
    started.server.reset(serveFromModule(wheel, networkmodule::IndiDriver, hosting, started));
    if (started.server)
        started.served = QStringLiteral("INDI device \"%1\" served on standard input and output")
                             .arg(config.indiDevice);
    else
        started.error = QStringLiteral("The INDI driver cannot start: %1").arg(started.error);
    return started;
}

networkdevice::Started startAlpaca(FilterWheel& wheel, const Configuration& config,
                                   const QStringList& alsoServed) {
    networkdevice::Started started;
    networkmodule::Hosting hosting = hostingOf(config, networkmodule::Alpaca, config.alpaca);
    hosting.uniqueIdSeed = config.ports.devicePath(1).value_or(QString());
    hosting.portMap = portMapDescription(config.ports);
    hosting.alsoServed = alsoServed;
    hosting.hostNames = config.hostNames;
    started.server.reset(serveFromModule(wheel, networkmodule::Alpaca, hosting, started));
    if (started.server)
        started.served =
            QStringLiteral("Alpaca filter wheel served at %1").arg(listenUrl(*config.alpaca));
    else
        started.error = QStringLiteral("The Alpaca server cannot start on %1: %2")
                            .arg(hostAndPort(*config.alpaca), started.error);
    return started;
}

// The live panel in the Alpaca server's pages, never without it; nothing when [panel] says
// serve=false. Any value but true or false is said, and the panel served as by default.
std::optional<networkdevice::Started> startPanel(FilterWheel& wheel, const Configuration& config,
                                                 QObject* alpaca) {
    networkmodule::Hosting hosting = hostingOf(config, networkmodule::Panel);
    const QString serve = hosting.settings.value(QStringLiteral("serve")).trimmed().toLower();
    if (serve == u"false")
        return std::nullopt;
    hosting.beside = alpaca;
    networkdevice::Started started;
    started.server.reset(serveFromModule(wheel, networkmodule::Panel, hosting, started));
    if (!serve.isEmpty() && serve != u"true")
        started.warning = QStringLiteral("[panel] serve=%1 ignored: true or false is needed, "
                                         "and the live panel is served")
                              .arg(printable(hosting.settings.value(QStringLiteral("serve"))));
    if (started.server)
        started.served =
            QStringLiteral("Live panel served at %1panel").arg(listenUrl(*config.alpaca));
    else
        started.error = QStringLiteral("The live panel cannot be served: %1").arg(started.error);
    return started;
}

} // namespace

std::vector<networkdevice::Started>
networkdevice::serve(FilterWheel& wheel, const Configuration& config,
                     const std::function<void(const QString& why)>& inputEnded) {
    std::vector<Started> all;
    QStringList alsoServed;
    if (config.indiDriver)
        all.push_back(startIndiDriver(wheel, config, inputEnded));
    if (config.indi) {
        all.push_back(startIndi(wheel, config));
        if (all.back().server)
            alsoServed.append(QStringLiteral("INDI at %1").arg(hostAndPort(*config.indi)));
    }
    if (config.alpaca) {
        all.push_back(startAlpaca(wheel, config, alsoServed));
        if (QObject* alpaca = all.back().server.get())
            if (std::optional<Started> panel = startPanel(wheel, config, alpaca))
                all.push_back(std::move(*panel));
    }
    wheel.setServed(std::any_of(all.begin(), all.end(),
                                [](const Started& device) { return bool(device.server); }));
    return all;
}
