#include "Startup.h"

#include "PortListing.h"
#include "SettingsFile.h"
#include "Version.h"
#include "keeping/FocusOffsets.h"
#include "keeping/SavedConfig.h"
#include "link/PortDevices.h"
#include "link/Trace.h"
#include "text/Printable.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>

namespace {

QStringList arguments(int argc, char* argv[]) {
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list.append(QString::fromLocal8Bit(argv[i]));
    return list;
}

void print(FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
}

} // namespace

Startup::Startup(Program program, int argc, char* argv[])
    : m_program(program), m_argc(argc), m_argv(argv), m_commandLine(program) {}

QString Startup::programName() const {
    switch (m_program) {
    case Program::Panel:
        return QStringLiteral("vek-controller");
    case Program::Service:
        return QStringLiteral("vek-wheeld");
    case Program::Driver:
        break;
    }
    return QStringLiteral("indi_vek_wheel");
}

void Startup::say(const QString& message) const {
    print(stderr, QStringLiteral("%1: %2\n").arg(programName(), message));
}

std::optional<int> Startup::earlyEnd() {
    m_options = m_commandLine.parse(arguments(m_argc, m_argv));
    if (!m_options) {
        say(m_commandLine.errorText());
        print(stderr, QStringLiteral("Try '%1 --help'.\n").arg(programName()));
        return 2;
    }
    for (const QString& note : m_options->notes)
        say(note);
    if (m_options->help || m_options->version)
        return answerOnTerminal();
    if (const QStringList problems = PortMap::environmentProblems(); !problems.isEmpty()) {
        for (const QString& problem : problems)
            say(problem);
        return 2;
    }
    if (m_options->listPorts)
        return answerOnTerminal();
    if (!startTrace())
        return 1;
    return std::nullopt;
}

// Help, the version and the port list answer on the terminal; no window, no display needed.
int Startup::answerOnTerminal() {
    QCoreApplication app(m_argc, m_argv);
    if (m_options->help)
        print(stdout, m_commandLine.helpText());
    else if (m_options->version)
        print(stdout, QStringLiteral("VEK Controller %1\n").arg(QLatin1String(version::Text)));
    else
        print(stdout, portListing(configuration().ports));
    return 0;
}

// A file that cannot be opened ends the run before it begins.
bool Startup::startTrace() const {
    QString error;
    if (m_options->trace.isEmpty() ||
        trace::writeTo(m_options->trace, &error, m_options->traceLimit, programName()))
        return true;
    say(QStringLiteral("cannot write the traffic log to %1: %2")
            .arg(printable(m_options->trace), error));
    return false;
}

QString Startup::settingsPath() const {
    return m_options && !m_options->config.isEmpty() ? m_options->config
                                                     : PortMap::settingsFilePath();
}

Configuration Startup::configuration() const {
    const UserSettings settings = readUserSettings(settingsPath());
    for (const QString& problem : settings.problems)
        say(problem);
    Configuration result;
    result.program = m_program;
    result.ports.setSettingsFile(settings.ports, settingsPath());
    result.ports.setCommandLine(m_options->ports);
    if (m_program == Program::Driver) {
        // And nothing on the network: its server does that.
        result.standardStreams = QString::fromLatin1(DriverSection);
    } else {
        QMap<QString, QString> listen = settings.listen;
        listen.insert(m_options->listen); // the command line over the settings file
        for (auto where = listen.cbegin(); where != listen.cend(); ++where)
            if (const std::optional<ListenAddress> address = parseListenAddress(*where, nullptr))
                result.listen.insert(where.key(), *address);
    }
    result.connectAtStart = settings.connectAtStart;
    result.settingsPath = printable(settingsPath());
    result.sections = settings.sections;
    // systemd gives a service a folder of its own to write (StateDirectory=): /etc is not. A
    // driver has one where the INDI server it runs under was given one.
    const QString stateDirectory = m_program != Program::Panel
                                       ? qEnvironmentVariable("STATE_DIRECTORY").section(u':', 0, 0)
                                       : QString();
    result.offsetsFile = FocusOffsets::pathFor(settingsPath(), stateDirectory);
    result.savedConfigFile = SavedConfig::pathFor(settingsPath(), stateDirectory);
    takeSavedPort(result);
    return result;
}

// The port a client saved stands in for the system's own device only: whatever the user named
// port 1 by (command line, environment, settings file) wins. A saved path is taken only where
// it leads to a serial device of this machine, or is a stable name under /dev/serial/by-id/
// (udev makes those for serial devices alone) whose adapter may come later.
void Startup::takeSavedPort(Configuration& config) const {
    QString problem;
    const std::optional<SavedConfig::Choices> saved =
        SavedConfig(config.savedConfigFile).load(&problem);
    if (!problem.isEmpty())
        say(problem + QStringLiteral("; it is kept as it is, and nothing saved in it is used."));
    if (!saved || saved->port.isEmpty() ||
        config.ports.entry(1)->source != PortMap::Source::Default)
        return;
    const QString stable = QDir::cleanPath(saved->port);
    if (const std::optional<QString> listed = portdevices::choice(config.ports, saved->port))
        config.ports.setSaved(1, *listed);
    else if (stable.startsWith(QLatin1String("/dev/serial/by-id/")) && stable == saved->port)
        config.ports.setSaved(1, saved->port);
    else
        say(QStringLiteral("the saved port %1 is not a serial device of this machine; port 1 is "
                           "%2.")
                .arg(printable(saved->port), PortMap::systemDevice(1)));
}
