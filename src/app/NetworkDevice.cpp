#include "NetworkDevice.h"

#include "face/FilterWheel.h"
#include "net/NetworkModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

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

// The module's server on the wheel; the reason in error when it cannot be loaded or serve.
QObject* serveFromModule(FilterWheel& wheel, const char* symbol,
                         const networkmodule::Options& options, networkdevice::Started& started) {
    QLibrary module(modulePath());
    module.setLoadHints(QLibrary::ResolveAllSymbolsHint); // a missing symbol fails here
    const auto version = reinterpret_cast<networkmodule::FaceVersion>(
        module.resolve(networkmodule::FaceVersionSymbol));
    const auto serve = reinterpret_cast<networkmodule::Serve>(module.resolve(symbol));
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
    const bool serving = serve(wheel, options, &served);
    started.error = served.error;
    started.warning = served.warning;
    return serving ? served.server : nullptr;
}

// An INDI client is given the address and port, as here.
networkdevice::Started startIndi(FilterWheel& wheel, const ListenAddress& where,
                                 const QString& deviceName) {
    networkdevice::Started started;
    started.server.reset(serveFromModule(wheel, networkmodule::IndiSymbol,
                                         {where.address, where.port, QString(), deviceName},
                                         started));
    const QString at = listenUrl(where).mid(7).chopped(1);
    if (started.server)
        started.served = QStringLiteral("INDI device \"%1\" served at %2").arg(deviceName, at);
    else
        started.error =
            QStringLiteral("The INDI server cannot start on %1: %2").arg(at, started.error);
    return started;
}

} // namespace

networkdevice::Started networkdevice::start(FilterWheel& wheel, const ListenAddress& where,
                                            const QString& uniqueIdSeed, Protocol protocol,
                                            const QString& deviceName) {
    if (protocol == Protocol::Indi)
        return startIndi(wheel, where, deviceName);
    Started started;
    started.server.reset(serveFromModule(wheel, networkmodule::AlpacaSymbol,
                                         {where.address, where.port, uniqueIdSeed, QString()},
                                         started));
    const QString url = listenUrl(where);
    if (started.server)
        started.served = QStringLiteral("Alpaca filter wheel served at %1").arg(url);
    else
        started.error = QStringLiteral("The Alpaca server cannot start on %1: %2")
                            .arg(url.mid(7).chopped(1), started.error);
    return started;
}
