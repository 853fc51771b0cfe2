#include "NetworkDevice.h"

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

std::unique_ptr<QObject> networkdevice::start(Controller& controller, WatchedToolkit& boxes,
                                              const ListenAddress& where,
                                              const QString& uniqueIdSeed, QString* error) {
    QLibrary module(modulePath());
    module.setLoadHints(QLibrary::ResolveAllSymbolsHint); // a missing symbol fails here
    const auto serve =
        reinterpret_cast<alpacamodule::Serve>(module.resolve(alpacamodule::ServeSymbol));
    if (!serve) {
        *error = module.errorString();
        return nullptr;
    }
    return std::unique_ptr<QObject>(
        serve(controller, boxes, where.address, where.port, uniqueIdSeed, error));
}
