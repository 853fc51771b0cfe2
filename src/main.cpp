#include "app/CommandLine.h"
#include "app/EndSignals.h"
#include "app/NetworkDevice.h"
#include "app/PortListing.h"
#include "app/SettingsFile.h"
#include "control/Controller.h"
#include "control/WatchedToolkit.h"
#include "face/ControllerWheel.h"
#include "link/PortMap.h"
#include "link/Printable.h"
#include "link/SerialComm.h"
#include "link/Trace.h"
#include "ui/MainWindow.h"
#include "ui/WindowLifetime.h"
#include "widgets/AppInfo.h"
#include "widgets/QtToolkit.h"

#include <QApplication>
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

void say(const QStringList& messages) {
    for (const QString& message : messages)
        print(stderr, QStringLiteral("vek-controller: %1\n").arg(message));
}

// The settings file under the command line, with what is wrong in the file said on
// standard error.
struct Configuration {
    PortMap ports;
    QString alpaca;
};

Configuration configuration(const StartOptions& options) {
    const UserSettings settings = readUserSettings(PortMap::settingsFilePath());
    say(settings.problems);
    Configuration result;
    result.ports.setSettingsFile(settings.ports);
    result.ports.setCommandLine(options.ports);
    result.alpaca = options.alpaca.isEmpty() ? settings.alpacaListen : options.alpaca;
    return result;
}

// --help, --version and --list-ports answer on the terminal; no window, no display needed.
int answerWithoutWindow(int argc, char* argv[], const CommandLine& commandLine,
                        const StartOptions& options) {
    QCoreApplication app(argc, argv);
    if (options.help)
        print(stdout, commandLine.helpText());
    else if (options.version)
        print(stdout, appinfo::title() + u' ' + appinfo::versionNumber() + u'\n');
    else
        print(stdout, portListing(configuration(options).ports));
    return 0;
}

// The wheel on the network, when asked for. A server that cannot start is reported, and the
// panel runs without it; the text for the panel's user comes back.
networkdevice::Started serveOnNetwork(const Configuration& config, FilterWheel& wheel) {
    if (config.alpaca.isEmpty())
        return {};
    const ListenAddress where = *parseListenAddress(config.alpaca, nullptr);
    networkdevice::Started started =
        networkdevice::start(wheel, where, config.ports.devicePath(1).value_or(QString()));
    const QString address =
        where.address.contains(u':') ? u'[' + where.address + u']' : where.address;
    const QString url = address + u':' + QString::number(where.port);
    if (!started.warning.isEmpty())
        print(stderr, QStringLiteral("vek-controller: %1\n").arg(started.warning));
    if (started.server) {
        print(
            stderr,
            QStringLiteral("vek-controller: Alpaca filter wheel served at http://%1/\n").arg(url));
        return started;
    }
    started.error = QStringLiteral("The Alpaca server cannot start on %1: %2").arg(url, started.error);
    print(stderr, QStringLiteral("vek-controller: %1\n").arg(started.error));
    return started;
}

// The traffic log, when asked for; a file that cannot be opened ends the run before it begins.
bool startTrace(const StartOptions& options) {
    QString error;
    if (options.trace.isEmpty() || trace::writeTo(options.trace, &error, options.traceLimit))
        return true;
    print(stderr, QStringLiteral("vek-controller: cannot write the traffic log to %1: %2\n")
                      .arg(printable(options.trace), error));
    return false;
}

int runPanel(int argc, char* argv[], const StartOptions& options) {
    // Before the window, so that what is wrong in the settings file is said at once.
    const Configuration config = configuration(options);
    QApplication app(argc, argv);
    appinfo::applyToApplication();

    SerialComm comm;
    comm.setObjectName(QStringLiteral("MSComm1"));
    comm.setPortMap(config.ports);
    QtToolkit shownBoxes;
    WatchedToolkit boxes(shownBoxes);
    Controller controller(comm, boxes);
    ControllerWheel wheel(controller, boxes);
    // A signal ends the run as closing the window does: the port is released (its lock file
    // too) and nothing more is sent to the wheel.
    EndSignals endOnSignal([&controller](int) {
        controller.unload();
        QCoreApplication::exit(0);
    });
    // Serving does not wait for any box: an unattended computer may have nobody to close it.
    const networkdevice::Started served = serveOnNetwork(config, wheel);
    MainWindow window(controller);
    controller.formLoad();
    shownBoxes.setParentWindow(&window);
    window.show();
    if (!served.server && !served.error.isEmpty())
        boxes.messageBox(served.error);
    // An About box that is still open keeps the program running after the panel is closed.
    QApplication::setQuitOnLastWindowClosed(false);
    EndWhenNoWindowIsOpen lifetime([] { QCoreApplication::quit(); });
    app.installEventFilter(&lifetime);
    // A signal taken while a start-up box waited has ended the panel before its loop began.
    return controller.ended() ? 0 : app.exec();
}

} // namespace

int main(int argc, char* argv[]) {
    CommandLine commandLine;
    const std::optional<StartOptions> options = commandLine.parse(arguments(argc, argv));
    if (!options) {
        print(stderr, QStringLiteral("vek-controller: %1\nTry 'vek-controller --help'.\n")
                          .arg(commandLine.errorText()));
        return 2;
    }
    say(options->notes);
    if (options->help || options->version)
        return answerWithoutWindow(argc, argv, commandLine, *options);
    if (const QStringList problems = PortMap::environmentProblems(); !problems.isEmpty()) {
        say(problems);
        return 2;
    }
    if (options->listPorts)
        return answerWithoutWindow(argc, argv, commandLine, *options);
    if (!startTrace(*options))
        return 1;
    return runPanel(argc, argv, *options);
}
