#pragma once

#include "face/FilterWheel.h"

#include <QMap>
#include <QString>
#include <array>
#include <optional>

// The focus offset of each filter, in whole focuser steps, kept per wheel identity ("A" to
// "E") so that each filter set keeps its own. They live in a file of the program's own, never
// in the user's settings file. The file is written whole or not at all, under a lock, and read
// again before every change: two programs with the same file each keep the other's changes,
// and a change to offsets that the other changed since they were shown is refused with the
// reason. A file that cannot be read is reported and never overwritten.
class FocusOffsets {
public:
    static constexpr int Lowest = -100000;
    static constexpr int Highest = 100000;
    // Far above what five offsets for five wheels take; a larger file is not this program's.
    static constexpr qint64 MaxFileSize = 64 * 1024;

    using Set = std::array<int, FilterWheel::SlotCount>;

    enum class Outcome {
        Stored,
        InvalidValue,     // an identity other than A to E, or an offset out of range
        ChangedElsewhere, // the file holds other offsets for the wheel than were shown
        Failed,           // the file cannot be read, locked or written
    };
    struct Change {
        Outcome outcome = Outcome::Stored;
        QString text; // a sentence for the user
        bool ok() const { return outcome == Outcome::Stored; }
    };

    explicit FocusOffsets(const QString& path);

    // <settings file's name>.offsets.json in the state directory when there is one (a system
    // service cannot write /etc), else beside the settings file.
    static QString pathFor(const QString& settingsPath, const QString& stateDirectory);
    static bool isIdentity(const QString& identity);

    QString path() const { return m_path; }
    // The offsets of one wheel as the file holds them now; zeros for a wheel it does not hold,
    // and the last ones read while the file cannot be read.
    Set of(const QString& identity);
    // Why the file cannot be read; empty while it can (a missing file is an empty one).
    QString problem();
    // The same, as the last read (by of() or problem()) found it, without reading again.
    QString lastProblem() const { return m_problem; }
    // problem() as the programs say it at start, with what follows from it; empty while the
    // file can be read.
    QString problemAtStart();

    // Stores the offsets of one wheel, keeping every other wheel's as the file holds them.
    // With shown, refused when the file's offsets for that wheel are no longer those.
    Change store(const QString& identity, const Set& offsets,
                 const std::optional<Set>& shown = std::nullopt);

private:
    using Wheels = QMap<QString, Set>;

    bool read(); // into m_wheels, or m_problem says why not
    std::optional<Wheels> parse(const QByteArray& bytes) const;
    QString write(const Wheels& wheels) const; // the error; empty when written
    Change storeLocked(const QString& identity, const Set& offsets,
                       const std::optional<Set>& shown);

    QString m_path;
    Wheels m_wheels;
    QString m_problem;
};
