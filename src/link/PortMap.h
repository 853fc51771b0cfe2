#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

// Which device a serial port number stands for. A user names a device once, in the settings
// file, for one run on the command line, or in the environment variable VEK_COM<n>; the
// first of these that names port n wins:
//   1. --port n=PATH on the command line,
//   2. VEK_COM<n> in the environment (read when the port is opened, not at start),
//   3. n=PATH in the [ports] section of the settings file,
//   4. the system's own device: COM<n> on Windows, /dev/ttyS<n-1> elsewhere.
// Two more come from the program's own state rather than from the user's hand: a device that
// a client chose for port n at run time (INDI's DEVICE_PORT), which wins over all four; and a
// device saved by a client (INDI's CONFIG_PROCESS), which takes the place of the system's own
// device only, where none of the first three names the port.
class PortMap {
public:
    static constexpr int MaxPort = 32767;

    enum class Source { CommandLine, Environment, SettingsFile, Default, Chosen, Saved };
    struct Entry {
        QString path;
        Source source;
    };

    // Only the environment and the system's devices.
    PortMap() = default;

    void setCommandLine(const QMap<int, QString>& ports) { m_commandLine = ports; }
    // The ports of the settings file, and the file they were read from (the per-user file
    // when none is named), which is where a user is told to map another.
    void setSettingsFile(const QMap<int, QString>& ports, const QString& path = {}) {
        m_settingsFile = ports;
        m_settingsPath = path;
    }
    QString settingsPath() const {
        return m_settingsPath.isEmpty() ? settingsFilePath() : m_settingsPath;
    }
    // A client's choice for port n, for the rest of the run; empty: none.
    void choose(int port, const QString& path);
    QString chosen(int port) const { return m_chosen.value(port); }
    // The device a client saved for port n; empty: none.
    void setSaved(int port, const QString& path);
    QString saved(int port) const { return m_saved.value(port); }

    // The device port n names, whether or not it is present; nothing for numbers below 1.
    std::optional<Entry> entry(int port) const;
    std::optional<QString> devicePath(int port) const;
    // The device of port n if it is present on this machine; nothing otherwise.
    std::optional<QString> portDevice(int port) const;

    // The numbers that the command line, the environment, the settings file, a client's choice
    // or a saved one name.
    QList<int> configuredPorts() const;

    // The per-user settings file in the standard configuration location. The program only
    // reads it (see SettingsFile), once, at start.
    static QString settingsFilePath();

    // One line for each VEK_COM variable that cannot name a port: a number outside 1 to
    // MaxPort (VEK_COM0, VEK_COM-1, VEK_COM99999) or no device (set but empty).
    static QStringList environmentProblems();

    static QString sourceName(Source source);
    static QString environmentVariable(int port);
    static QString systemDevice(int port);
    static bool isPresent(const QString& device);

private:
    QMap<int, QString> m_commandLine;
    QMap<int, QString> m_settingsFile;
    QString m_settingsPath;
    QMap<int, QString> m_chosen;
    QMap<int, QString> m_saved;
};
