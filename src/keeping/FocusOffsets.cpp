/*
 * Keeps focus offsets per wheel identity in one JSON file that several programs may share. of()
 * and problem() read the file afresh, and m_wheels holds the last contents that parsed whole.
 * store() checks its input, takes a lock file and then, in storeLocked(), reads, compares, merges
 * one wheel and writes everything back. A file that cannot be read or parsed blocks storing, so it
 * is never overwritten from here.
 */
#include "FocusOffsets.h"

#include "StateFile.h"
#include "text/Printable.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <cmath>

namespace {

const QString WheelsKey = QStringLiteral("wheels");

// Long enough for the other program to read, merge and write a file of a few hundred bytes.
constexpr int LockWaitMs = 2000;

QString shown(const FocusOffsets::Set& offsets) {
    QStringList numbers;
    for (int offset : offsets)
        numbers.append(QString::number(offset));
    return numbers.join(QStringLiteral(", "));
}

// Takes an array of exactly SlotCount whole numbers within the limits, or nothing at all. A value
// that is no array turns into an empty one, which the size check would refuse too.
std::optional<FocusOffsets::Set> parseSet(const QJsonValue& value) {
    const QJsonArray array = value.toArray();
    if (!value.isArray() || array.size() != FilterWheel::SlotCount)
        return std::nullopt;
    FocusOffsets::Set set{};
    for (int i = 0; i < FilterWheel::SlotCount; ++i) {
        const double number = array[i].toDouble();
        if (!array[i].isDouble() || number < FocusOffsets::Lowest ||
            number > FocusOffsets::Highest || number != std::trunc(number))
            return std::nullopt;
        set[i] = int(number);
    }
    return set;
}

} // namespace

FocusOffsets::FocusOffsets(const QString& path) : m_path(path) {}

// Only the last suffix of the settings file is dropped: my.wheel.ini gives my.wheel.offsets.json,
// beside the settings unless a state directory is given.
QString FocusOffsets::pathFor(const QString& settingsPath, const QString& stateDirectory) {
    const QFileInfo settings(settingsPath);
    const QString name = settings.completeBaseName() + QStringLiteral(".offsets.json");
    const QString directory = stateDirectory.isEmpty() ? settings.path() : stateDirectory;
    return QDir(directory).filePath(name);
}

// Exactly one capital letter: "A" passes, "a", "AB" and an empty text do not. It guards both what
// is stored and the keys found in the file.
bool FocusOffsets::isIdentity(const QString& identity) {
    return identity.size() == 1 && identity.at(0) >= u'A' && identity.at(0) <= u'E';
}

// The result of read() is left aside: after a failed read the wheel keeps its last good offsets,
// and a wheel without an entry gets zeros. Callers that need to tell these apart ask for the
// problem.
FocusOffsets::Set FocusOffsets::of(const QString& identity) {
    read();
    return m_wheels.value(identity, Set{});
}

QString FocusOffsets::problem() {
    read();
    return m_problem;
}

QString FocusOffsets::problemAtStart() {
    // problem() has to run first, as it reads the file and refreshes the m_problem used below.
    if (problem().isEmpty())
        return QString();
    return m_problem + QStringLiteral("; it is kept as it is, and focus offsets cannot be "
                                      "changed until it is mended.");
}

// Anything but what this program writes is someone else's file, or a damaged one: it is
// reported and kept as it is for a person to look at.
bool FocusOffsets::read() {
    const statefile::Contents contents =
        statefile::read(m_path, MaxFileSize, QStringLiteral("a focus offsets file"));
    // Set on each read, so a problem that has gone is forgotten.
    m_problem = contents.problem;
    // A missing file counts as read with no wheels, which lets the first store() create it.
    if (!contents.exists) {
        m_wheels.clear();
        return true;
    }
    if (!m_problem.isEmpty())
        return false;
    const std::optional<Wheels> wheels = parse(contents.bytes);
    if (!wheels) {
        m_problem = QStringLiteral("%1 is not a focus offsets file of this program (five whole "
                                   "numbers from %2 to %3 for each wheel A to E)")
                        .arg(printable(m_path))
                        .arg(Lowest)
                        .arg(Highest);
        return false;
    }
    // Replaced only once the whole file has parsed; the failures above leave the earlier offsets
    // in place.
    m_wheels = *wheels;
    return true;
}

// One bad key or set refuses the whole file. Were it skipped instead, the next store() would write
// the file without it and the entry would be lost.
std::optional<FocusOffsets::Wheels> FocusOffsets::parse(const QByteArray& bytes) const {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    const QJsonValue wheels = document.object().value(WheelsKey);
    if (error.error != QJsonParseError::NoError || !wheels.isObject())
        return std::nullopt;
    Wheels taken;
    const QJsonObject object = wheels.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::optional<Set> set = parseSet(it.value());
        if (!isIdentity(it.key()) || !set)
            return std::nullopt;
        taken.insert(it.key(), *set);
    }
    return taken;
}

// Writes the given wheels rather than m_wheels, so the caller can try a new state before adopting
// it. An empty return means success.
QString FocusOffsets::write(const Wheels& wheels) const {
    QJsonObject object;
    for (auto it = wheels.begin(); it != wheels.end(); ++it) {
        QJsonArray offsets;
        for (int offset : it.value())
            offsets.append(offset);
        object.insert(it.key(), offsets);
    }
    const QJsonObject document{
        {QStringLiteral("about"), QStringLiteral("Focus offsets in focuser steps of filters 1 to "
                                                 "5, for each wheel identity; written by VEK "
                                                 "Controller, which rewrites this file whole.")},
        {WheelsKey, object}};
    return statefile::writeWhole(m_path, document);
}

// Input is checked before anything on disk is touched. A given shownBefore makes the store
// conditional on the file still holding those offsets; without it the new ones replace whatever is
// there.
FocusOffsets::Change FocusOffsets::store(const QString& identity, const Set& offsets,
                                         const std::optional<Set>& shownBefore) {
    if (!isIdentity(identity))
        return {Outcome::InvalidValue,
                QStringLiteral("Focus offsets are kept for wheels A to E; the wheel's identity "
                               "is not known.")};
    for (int offset : offsets)
        if (offset < Lowest || offset > Highest)
            return {Outcome::InvalidValue,
                    QStringLiteral("Focus offsets run from %1 to %2; %3 is outside.")
                        .arg(Lowest)
                        .arg(Highest)
                        .arg(offset)};
    // The folder must exist before locking, because the lock file is created in it.
    const QString directory = QFileInfo(m_path).path();
    if (!QDir().mkpath(directory))
        return {Outcome::Failed,
                QStringLiteral("The folder %1 cannot be made.").arg(printable(directory))};
    // Held until this function returns, so the read, comparison and write in storeLocked() are one
    // step for programs that use the same lock. Without it, two programs storing different wheels
    // at once could each write back a file lacking the other's change.
    QLockFile lock(m_path + QStringLiteral(".lock"));
    if (!lock.tryLock(LockWaitMs))
        return {
            // LockFailedError means someone else still held the lock after the wait; other errors
            // mean the lock file itself could not be made, where trying again may not help.
            Outcome::Failed,
            lock.error() == QLockFile::LockFailedError
                ? QStringLiteral("Another program is writing %1; try again.").arg(printable(m_path))
                : QStringLiteral("%1 cannot be locked for writing.")
                      .arg(printable(m_path + QStringLiteral(".lock")))};
    return storeLocked(identity, offsets, shownBefore);
}

// To be called only with the lock held.
FocusOffsets::Change FocusOffsets::storeLocked(const QString& identity, const Set& offsets,
                                               const std::optional<Set>& shownBefore) {
    // Read again under the lock, so that the other wheels are written back as they are now and not
    // as this program last saw them.
    if (!read())
        return {Outcome::Failed,
                QStringLiteral("Nothing was changed: %1. It is kept as it is; mend or remove it.")
                    .arg(m_problem)};
    // A wheel without an entry counts as all zeros, as in of(), so a client that was shown zeros
    // for it passes the comparison.
    const Set now = m_wheels.value(identity, Set{});
    // With 0, 10, 20, 0, 0 shown and 0, 15, 20, 0, 0 now in the file, the store is refused and the
    // newer 15 survives.
    if (shownBefore && *shownBefore != now)
        return {Outcome::ChangedElsewhere,
                QStringLiteral("Nothing was changed: the focus offsets of wheel %1 were changed "
                               "elsewhere since they were shown (by another page or another "
                               "program with the same file). They are now %2.")
                    .arg(identity, shown(now))};
    // Worked on as a copy: if writing fails, m_wheels still matches what was read.
    Wheels wheels = m_wheels;
    wheels.insert(identity, offsets);
    if (const QString error = write(wheels); !error.isEmpty())
        return {Outcome::Failed, QStringLiteral("Nothing was changed: %1 cannot be written: %2")
                                     .arg(printable(m_path), error)};
    m_wheels = wheels;
    return {Outcome::Stored,
            QStringLiteral("Focus offsets of wheel %1 stored: %2.").arg(identity, shown(offsets))};
}
