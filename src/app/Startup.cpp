#include "Startup.h"

#include "PortListing.h"
#include "SettingsFile.h"
#include "Version.h"
#include "face/FocusOffsets.h"
#include "link/Trace.h"
#include "net/NetworkModule.h"
#include "text/Printable.h"

#include <QCoreApplication>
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
    return m_program == Program::Panel ? QStringLiteral("vek-controller")
                                       : QStringLiteral("vek-wheeld");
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
    result.ports.setSettingsFile(settings.ports, settingsPath());
    result.ports.setCommandLine(m_options->ports);
    const QString alpaca = m_options->alpaca.isEmpty() ? settings.alpacaListen : m_options->alpaca;
    if (!alpaca.isEmpty())
        result.alpaca = parseListenAddress(alpaca, nullptr);
    result.hostNames = settings.hostNames;
    const QString indi = m_options->indi.isEmpty() ? settings.indiListen : m_options->indi;
    if (!indi.isEmpty())
        result.indi = parseListenAddress(indi, nullptr);
    result.indiDevice = settings.indiDevice.isEmpty()
                            ? QString::fromLatin1(networkmodule::DefaultIndiDevice)
                            : settings.indiDevice;
    result.connectAtStart = settings.connectAtStart;
    // systemd gives a service a folder of its own to write (StateDirectory=): /etc is not.
    const QString stateDirectory = m_program == Program::Service
                                       ? qEnvironmentVariable("STATE_DIRECTORY").section(u':', 0, 0)
                                       : QString();
    result.offsetsFile = FocusOffsets::pathFor(settingsPath(), stateDirectory);
    return result;
}
