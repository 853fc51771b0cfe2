/*
 * Keeps one port and one traffic log switch in a small JSON file that several programs may share.
 * Saving and removing both take a lock file beside it, then load the file again under that lock,
 * and go on only if it is missing or parses as this program's own. Loading takes no lock and hands
 * back either the choices, nothing, or nothing with a reason. Failures travel as sentences, an
 * empty string meaning success, so each step returns the first one that is not empty.
 */
#include "SavedConfig.h"

#include "FocusOffsets.h"
#include "StateFile.h"
#include "text/Printable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <algorithm>

namespace {

const QString PortKey = QStringLiteral("port");
const QString DebugKey = QStringLiteral("debug");
const QString AboutKey = QStringLiteral("about");

// Long enough for another program to read and write a file of a few hundred bytes.
constexpr int ConfigLockWaitMs = 2000;

// A device path a person could have written: no control characters, and of a length that
// paths have.
bool mayBePath(const QString& path) {
    // Counted in UTF-16 units: 4096 still passes, 4097 does not. An empty path passes too, which
    // is how a file with no port saved stays readable.
    if (path.size() > 4096)
        return false;
    return std::none_of(path.begin(), path.end(),
                        [](QChar c) { return c.category() == QChar::Other_Control; });
}

std::optional<SavedConfig::Choices> parse(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // One unknown key refuses the whole file, since a later save rewrites it whole and would lose
    // that key. The about text may be missing and its value is not looked at.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.key() != PortKey && it.key() != DebugKey && it.key() != AboutKey)
            return std::nullopt;
    const QJsonValue port = object.value(PortKey);
    const QJsonValue debug = object.value(DebugKey);
    // Both values must be there with their exact types: a missing key gives an undefined value,
    // which is neither string nor bool, and "debug": 1 is refused as well.
    if (!port.isString() || !debug.isBool() || !mayBePath(port.toString()))
        return std::nullopt;
    return SavedConfig::Choices{port.toString(), debug.toBool()};
}

} // namespace

QString SavedConfig::pathFor(const QString& settingsPath, const QString& stateDirectory) {
    // Only the folder of this path is used, so both state files follow the same choice of
    // directory.
    const QFileInfo offsets(FocusOffsets::pathFor(settingsPath, stateDirectory));
    // Only the last suffix is dropped: settings in my.wheel.ini give my.wheel.config.json.
    return QDir(offsets.path())
        .filePath(QFileInfo(settingsPath).completeBaseName() + QStringLiteral(".config.json"));
}

// Anything but what this program writes is reported and kept as it is for a person to look at.
std::optional<SavedConfig::Choices> SavedConfig::load(QString* problem) const {
    // The caller must pass a valid pointer: problem is overwritten on every call, so an old reason
    // never survives a good read.
    const statefile::Contents contents =
        statefile::read(m_path, MaxFileSize, QStringLiteral("a saved configuration"));
    *problem = contents.problem;
    if (!contents.exists || !problem->isEmpty())
        return std::nullopt;
    const std::optional<Choices> choices = parse(contents.bytes);
    if (!choices)
        *problem = QStringLiteral("%1 is not a saved configuration of this program (a port and "
                                  "whether the traffic log is on)")
                       .arg(printable(m_path));
    return choices;
}

QString SavedConfig::save(const Choices& choices) const {
    const QString directory = QFileInfo(m_path).path();
    // Made before locking, because the lock file lies in the same folder. A folder that already
    // exists counts as success.
    if (!QDir().mkpath(directory))
        return QStringLiteral("Nothing was saved: the folder %1 cannot be made.")
            .arg(printable(directory));
    const QString notDone = QStringLiteral("Nothing was saved");
    // Held until this function returns, so the check in lock() and the write fall under one lock.
    QLockFile locked(m_path + QStringLiteral(".lock"));
    if (const QString refused = lock(locked, notDone); !refused.isEmpty())
        return refused;
    if (const QString error = write(choices); !error.isEmpty())
        return QStringLiteral("%1: %2 cannot be written: %3")
            .arg(notDone, printable(m_path), error);
    return QString();
}

// A file that is not the program's is someone else's to remove.
QString SavedConfig::purge() const {
    // With no file there is nothing to lock, and its folder may not even exist.
    if (!QFileInfo::exists(m_path))
        return QString();
    const QString notDone = QStringLiteral("Nothing was removed");
    QLockFile locked(m_path + QStringLiteral(".lock"));
    if (const QString refused = lock(locked, notDone); !refused.isEmpty())
        return refused;
    QFile file(m_path);
    // Looked at again because another program may have removed the file before the lock was won;
    // gone is what was asked for.
    if (file.exists() && !file.remove())
        return QStringLiteral("%1: %2 cannot be removed: %3")
            .arg(notDone, printable(m_path), file.errorString());
    return QString();
}

// The file is read again under the lock: what another program wrote meanwhile counts.
QString SavedConfig::lock(QLockFile& lock, const QString& notDone) const {
    if (!lock.tryLock(ConfigLockWaitMs))
        return lock.error() == QLockFile::LockFailedError
                   ? QStringLiteral("%1: another program is writing %2; try again.")
                         .arg(notDone, printable(m_path))
                   : QStringLiteral("%1: %2 cannot be locked for writing.")
                         .arg(notDone, printable(m_path + QStringLiteral(".lock")));
    QString problem;
    // Only the reason matters here; the choices read are dropped. A missing file gives no reason,
    // so a first save passes.
    load(&problem);
    if (!problem.isEmpty())
        return QStringLiteral("%1: %2. It is kept as it is; mend or remove it.")
            .arg(notDone, problem);
    return QString();
}

QString SavedConfig::write(const Choices& choices) const {
    const QJsonObject document{
        {AboutKey, QStringLiteral("The port and traffic log that an INDI client saved for the "
                                  "filter wheel; written by VEK Controller, which rewrites this "
                                  "file whole.")},
        {PortKey, choices.port},
        {DebugKey, choices.debug}};
    return statefile::writeWhole(m_path, document);
}
