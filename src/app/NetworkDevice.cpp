/*
 * Brings up the front-ends that live in a separately loaded module and tells how each fared. The
 * module is located, loaded and checked for a matching version; then it gets the wheel and a
 * request assembled from the configuration, and answers with a server object and a list of
 * reports, which become the Serving handed back. If the module cannot be used, each front-end
 * asked for gets a failure entry of its own instead, so the caller finds success and failure in
 * the same list.
 */
#include "NetworkDevice.h"

#include "PortListing.h"
#include "face/FilterWheel.h"
#include "module/Entry.h"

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
    // Returned without a check that it exists: a module missing here too fails to resolve in
    // moduleEntry, which turns that into the error text.
    return QDir::cleanPath(programDir.filePath(QStringLiteral(VEK_MODULE_DIR "/") + name));
}

// The module's entry, or why it cannot be used.
networkmodule::Serve moduleEntry(QLibrary& module, QString* error) {
    module.setLoadHints(QLibrary::ResolveAllSymbolsHint); // a missing symbol fails here
    const auto version = reinterpret_cast<networkmodule::FaceVersion>(
        module.resolve(networkmodule::FaceVersionSymbol));
    const auto serve =
        reinterpret_cast<networkmodule::Serve>(module.resolve(networkmodule::ServeSymbol));
    if (!version || !serve) {
        *error = module.errorString();
        return nullptr;
    }
    // The wheel is passed to the module by reference, so both sides must be built against the same
    // FilterWheel; the entry is not handed out until the versions agree.
    if (version() != FilterWheel::Version) {
        *error = QStringLiteral("%1 was built for another version of this program")
                     .arg(module.fileName());
        return nullptr;
    }
    return serve;
}

networkmodule::Request requestOf(const Configuration& config,
                                 const std::function<void(const QString&)>& inputEnded) {
    networkmodule::Request request;
    request.sections = config.sections;
    for (auto where = config.listen.cbegin(); where != config.listen.cend(); ++where)
        request.listen.insert(where.key(), {where->address, where->port});
    request.standardStreams = config.standardStreams;
    request.settingsPath = config.settingsPath;
    // The seed is the device path behind port 1, or empty when there is none.
    request.uniqueIdSeed = config.ports.devicePath(1).value_or(QString());
    request.portMap = portMapDescription(config.ports);
    request.inputEnded = inputEnded;
    return request;
}

networkdevice::Started failed(const QString& error) {
    networkdevice::Started started;
    started.error = error;
    return started;
}

// Every front-end asked for, when the module that holds them cannot be used.
std::vector<networkdevice::Started> unserved(const Configuration& config, const QString& why) {
    std::vector<networkdevice::Started> all;
    if (!config.standardStreams.isEmpty())
        all.push_back(failed(QStringLiteral("The %1 driver cannot start: %2")
                                 .arg(CommandLine::frontEndName(config.standardStreams), why)));
    for (auto where = config.listen.cbegin(); where != config.listen.cend(); ++where)
        all.push_back(failed(QStringLiteral("The %1 server cannot start on %2: %3")
                                 .arg(CommandLine::frontEndName(where.key()),
                                      listenUrl(*where).mid(7).chopped(1), why)));
    return all;
}

} // namespace

networkdevice::Serving networkdevice::serve(FilterWheel& wheel, const Configuration& config,
                                            const std::function<void(const QString&)>& inputEnded) {
    Serving serving;
    if (!config.asksToServe())
        return serving;
    // A QLibrary that goes out of scope does not unload its library, so the server made below can
    // go on running the module's code after this function returns.
    QLibrary module(modulePath());
    QString error;
    const networkmodule::Serve entry = moduleEntry(module, &error);
    if (!entry) {
        serving.started = unserved(config, error);
        return serving;
    }
    std::vector<networkmodule::Report> reports;
    serving.server.reset(entry(wheel, requestOf(config, inputEnded), &reports));
    // One front-end that uses the offsets or the saved choices is enough to set the flag for the
    // whole.
    for (const networkmodule::Report& report : reports) {
        serving.started.push_back({report.warnings, report.served, report.error});
        serving.usesFocusOffsets = serving.usesFocusOffsets || report.uses.focusOffsets;
        serving.usesSavedChoices = serving.usesSavedChoices || report.uses.savedChoices;
    }
    // False when the module returned no server, even if it was loaded and gave reports.
    wheel.setServed(bool(serving.server));
    return serving;
}
