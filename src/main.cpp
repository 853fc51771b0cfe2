#include "app/CommandLine.h"
#include "app/PortListing.h"
#include "control/Controller.h"
#include "link/PortMap.h"
#include "link/SerialComm.h"
#include "link/Trace.h"
#include "ui/MainWindow.h"
#include "ui/WindowLifetime.h"
#include "widgets/AppInfo.h"
#include "widgets/QtToolkit.h"

#include <QApplication>
#include <QIcon>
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

// The settings file's port map under the command line's, with what is wrong in the file
// said on standard error.
PortMap portMap(const StartOptions& options) {
    QStringList problems;
    PortMap map;
    map.setSettingsFile(PortMap::readSettingsFile(PortMap::settingsFilePath(), &problems));
    map.setCommandLine(options.ports);
    for (const QString& problem : problems)
        print(stderr, QStringLiteral("vek-controller: %1\n").arg(problem));
    return map;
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
        print(stdout, portListing(portMap(options)));
    return 0;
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
    if (options->help || options->version || options->listPorts)
        return answerWithoutWindow(argc, argv, commandLine, *options);
    QString traceError;
    if (!options->trace.isEmpty() && !trace::writeTo(options->trace, &traceError)) {
        print(stderr, QStringLiteral("vek-controller: cannot write the traffic log to %1: %2\n")
                          .arg(options->trace, traceError));
        return 1;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(appinfo::title());
    QApplication::setApplicationVersion(appinfo::versionNumber());
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vek.ico")));

    SerialComm comm;
    comm.setObjectName(QStringLiteral("MSComm1"));
    comm.setPortMap(portMap(*options));
    QtToolkit toolkit;
    Controller controller(comm, toolkit);
    MainWindow window(controller);
    controller.formLoad();
    toolkit.setParentWindow(&window);
    window.show();
    // An About box that is still open keeps the program running after the panel is closed.
    QApplication::setQuitOnLastWindowClosed(false);
    EndWhenNoWindowIsOpen lifetime([] { QCoreApplication::quit(); });
    app.installEventFilter(&lifetime);
    return app.exec();
}
