#pragma once

#include <QString>
#include <optional>

class QLockFile;

// What INDI clients save of the device's own choices (CONFIG_PROCESS): the serial device of the
// port in use and whether the traffic log goes to the program's log. They live in a file of the
// program's state beside the focus offsets, never in the user's settings file. The file is
// written whole or not at all, under a lock, and read again before it is written: a file that
// cannot be read (someone else's, a damaged one) is reported and never overwritten.
class SavedConfig {
public:
    // Far above what the two choices take; a larger file is not this program's.
    static constexpr qint64 MaxFileSize = 64 * 1024;

    struct Choices {
        QString port; // as the device is named where it was chosen; empty: none saved
        bool debug = false;

        bool operator==(const Choices&) const = default;
    };

    explicit SavedConfig(const QString& path) : m_path(path) {}

    // <settings file's name>.config.json, in the folder of the focus offsets (FocusOffsets).
    static QString pathFor(const QString& settingsPath, const QString& stateDirectory);

    QString path() const { return m_path; }
    // What the file holds. Nothing when there is none, or when it cannot be read, and then the
    // reason is in problem.
    std::optional<Choices> load(QString* problem) const;
    // Empty once saved; otherwise why nothing was saved, as a sentence for the user.
    QString save(const Choices& choices) const;
    // The file removed, so that nothing saved is used any more. Empty once it is gone (or
    // when there was none); otherwise why it is still there, as a sentence for the user.
    QString purge() const;

private:
    // Locked against another program's write; empty once locked, otherwise why not, as a
    // sentence that says what was not done ("Nothing was saved").
    QString lock(QLockFile& lock, const QString& notDone) const;
    QString write(const Choices& choices) const; // the error; empty when written

    QString m_path;
};
