// vek-wheel-sim: a simulated filter wheel on a pseudo-terminal. The first line on stdout is the
// device to open as the wheel's serial port; the conversation is echoed to stderr.

#include "Pty.h"
#include "WheelSimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so the wheel and the pty are taken down in order.
bool quitOnSignals(QCoreApplication& app) {
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    return true;
}

void complain(const QString& message) {
    std::fprintf(stderr, "vek-wheel-sim: %s\n", qPrintable(message));
}

bool parseIdentity(const QString& text, WheelOptions& options) {
    if (text.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) {
        options.identity.reset();
        return true;
    }
    const QString letter = text.toUpper();
    if (letter.size() != 1 || letter.at(0) < u'A' || letter.at(0) > u'E')
        return false;
    options.identity = letter.at(0);
    return true;
}

bool parseMotion(const QString& text, WheelOptions& options) {
    bool ok = false;
    const int ms = text.toInt(&ok);
    if (!ok || ms < 0)
        return false;
    options.motionTime = std::chrono::milliseconds(ms);
    return true;
}

bool parseNames(const QString& text, WheelOptions& options) {
    const QStringList names = text.split(u',');
    if (names.size() != wheelwire::SlotCount)
        return false;
    for (int i = 0; i < wheelwire::SlotCount; ++i)
        options.names[i] = wheelwire::storedName(names[i]);
    return true;
}

std::optional<WheelOptions> parseOptions(const QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated five-position filter wheel on a pseudo-terminal."));
    parser.addHelpOption();
    const QCommandLineOption id(QStringLiteral("id"),
                                QStringLiteral("Identity letter A to E, or none."),
                                QStringLiteral("letter"), QStringLiteral("A"));
    const QCommandLineOption motion(QStringLiteral("motion-ms"),
                                    QStringLiteral("Travel time per position in ms."),
                                    QStringLiteral("ms"), QStringLiteral("300"));
    const QCommandLineOption names(
        QStringLiteral("names"),
        QStringLiteral("Five comma-separated filter names, each fitted to 8 characters."),
        QStringLiteral("names"));
    const QCommandLineOption silent(QStringLiteral("silent"),
                                    QStringLiteral("Take commands but never answer."));
    parser.addOptions({id, motion, names, silent});
    parser.process(app);

    WheelOptions options;
    options.silent = parser.isSet(silent);
    if (!parseIdentity(parser.value(id), options)) {
        complain(QStringLiteral("--id takes a letter A to E, or none"));
        return std::nullopt;
    }
    if (!parseMotion(parser.value(motion), options)) {
        complain(QStringLiteral("--motion-ms takes a whole number of milliseconds, 0 or more"));
        return std::nullopt;
    }
    if (parser.isSet(names) && !parseNames(parser.value(names), options)) {
        complain(QStringLiteral("--names takes exactly five names separated by commas"));
        return std::nullopt;
    }
    return options;
}

void echoConversation(const WheelSimulator& wheel) {
    QObject::connect(&wheel, &WheelSimulator::commandReceived, [](const QString& command) {
        std::fprintf(stderr, "received \"%s\"\n", qPrintable(command));
    });
    QObject::connect(&wheel, &WheelSimulator::replySent, [](const QString& reply) {
        std::fprintf(stderr, "sent     \"%s\"\n", qPrintable(reply));
    });
    QObject::connect(&wheel, &WheelSimulator::hungUp,
                     [] { std::fprintf(stderr, "the port was closed\n"); });
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vek-wheel-sim"));
    const std::optional<WheelOptions> options = parseOptions(app);
    if (!options)
        return 2;

    Pty pty;
    if (!pty.isOpen()) {
        complain(QStringLiteral("cannot open a pseudo-terminal: ") + pty.errorString());
        return 1;
    }
    if (!quitOnSignals(app)) {
        complain(QStringLiteral("cannot watch for signals"));
        return 1;
    }
    WheelSimulator wheel(pty.masterFd(), *options);
    echoConversation(wheel);

    std::printf("%s\n", qPrintable(pty.slavePath()));
    std::fflush(stdout);
    return app.exec();
}
