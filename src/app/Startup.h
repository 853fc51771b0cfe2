#pragma once

#include "CommandLine.h"
#include "ListenAddress.h"
#include "link/PortMap.h"

#include <QString>
#include <optional>

// What a run of either program is asked to do, the command line over the settings file.
struct Configuration {
    PortMap ports;
    std::optional<ListenAddress> alpaca;
    QStringList hostNames; // the setup pages' and changes' names for this computer, besides its own
    std::optional<ListenAddress> indi;
    QString indiDevice;
    bool connectAtStart = false;
    QString offsetsFile; // the focus offsets the program keeps (see FocusOffsets)
    // What INDI clients save (see SavedConfig), beside the offsets.
    QString savedConfigFile;
    // INDI on standard input and output, as an INDI server runs its drivers.
    bool indiDriver = false;
    // Every section of the settings file, key by key: each front-end is served with its own.
    QMap<QString, QMap<QString, QString>> sections;
};

// What both programs do before they start: the command line, the environment, the settings
// file and the traffic log, and how they say what is wrong with them.
class Startup {
public:
    Startup(Program program, int argc, char* argv[]);

    // The status to end with before the program proper begins: 2 for a bad command line or
    // environment, 0 after help, the version or the port list, 1 for a traffic log that
    // cannot be written. Nothing when the run goes on.
    std::optional<int> earlyEnd();

    const StartOptions& options() const { return *m_options; }
    // Read once; what is wrong in the file is said on standard error.
    Configuration configuration() const;
    QString settingsPath() const;

    // "<program>: <message>" on standard error.
    void say(const QString& message) const;
    QString programName() const;

private:
    int answerOnTerminal();
    bool startTrace() const;
    QString indiDevice(const QString& fromSettings) const;
    void takeSavedPort(Configuration& config) const;

    Program m_program;
    int m_argc;
    char** m_argv;
    CommandLine m_commandLine;
    std::optional<StartOptions> m_options;
};
