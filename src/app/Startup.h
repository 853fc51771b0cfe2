#pragma once

#include "CommandLine.h"
#include "ListenAddress.h"
#include "link/PortMap.h"

#include <QMap>
#include <QString>
#include <optional>

// What a run of either program is asked to do, the command line over the settings file.
struct Configuration {
    Program program = Program::Panel;
    PortMap ports;
    // The front-ends' sections that ask to be served on the network, by name, and where: the
    // section's listen=, or the command line's option of the same name.
    QMap<QString, ListenAddress> listen;
    // The front-end's section that the program serves on its standard input and output (the
    // INDI driver's, as an INDI server runs its drivers); empty: none.
    QString standardStreams;
    bool connectAtStart = false;
    QString settingsPath; // as messages name it
    QString offsetsFile;  // the focus offsets the program keeps (see FocusOffsets)
    // What INDI clients save (see SavedConfig), beside the offsets.
    QString savedConfigFile;
    // Every section of the settings file, key by key: each front-end is served with its own.
    QMap<QString, QMap<QString, QString>> sections;

    // Some front-end is asked for: else the program has nothing to serve.
    bool asksToServe() const { return !listen.isEmpty() || !standardStreams.isEmpty(); }
};

// The section that the INDI driver serves on its standard input and output.
inline constexpr char DriverSection[] = "indi";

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
    void takeSavedPort(Configuration& config) const;

    Program m_program;
    int m_argc;
    char** m_argv;
    CommandLine m_commandLine;
    std::optional<StartOptions> m_options;
};
