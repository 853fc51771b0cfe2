#include "NetworkDevice.h"

#include "face/FilterWheel.h"
#include "net/AlpacaModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace {

// Beside the program in a build tree; in the package's library folder once installed
// (VEK_MODULE_DIR is that folder relative to the program's).
QString modulePath() {
    const QDir programDir(QCoreApplication::applicationDirPath());
    const QString name = QStringLiteral(VEK_ALPACA_MODULE);
    const QString beside = programDir.filePath(name);
    if (QFileInfo::exists(beside))
        return beside;
    return QDir::cleanPath(programDir.filePath(QStringLiteral(VEK_MODULE_DIR "/") + name));
}

} // namespace

networkdevice::Started networkdevice::start(FilterWheel& wheel, const ListenAddress& where,
                                            const QString& uniqueIdSeed) {
    Started started;
    QLibrary module(modulePath());
    module.setLoadHints(QLibrary::ResolveAllSymbolsHint); // a missing symbol fails here
    const auto version = reinterpret_cast<alpacamodule::FaceVersion>(
        module.resolve(alpacamodule::FaceVersionSymbol));
    const auto serve =
        reinterpret_cast<alpacamodule::Serve>(module.resolve(alpacamodule::ServeSymbol));
    if (!version || !serve) {
        started.error = module.errorString();
        return started;
    }
    if (version() != FilterWheel::Version) {
        started.error = QStringLiteral("%1 was built for another version of this program")
                            .arg(module.fileName());
        return started;
    }
    alpacamodule::Served served;
    if (serve(wheel, {where.address, where.port, uniqueIdSeed}, &served))
        started.server.reset(served.server);
    started.error = served.error;
    started.warning = served.warning;
    return started;
}
