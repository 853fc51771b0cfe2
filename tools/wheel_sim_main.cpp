// vek-wheel-sim: a simulated filter wheel on a pseudo-terminal. The first line on stdout is the
// device to open as the wheel's serial port; the conversation is echoed to stderr. It can also
// stand where a USB adapter would: a link to its device, and the device in the group that may
// open serial ports.

#include "Pty.h"
#include "WheelSimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <sys/stat.h>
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

// A whole number of at least the given least, or nothing.
std::optional<int> wholeNumber(const QString& text, int least) {
    bool ok = false;
    const int n = text.toInt(&ok);
    return ok && n >= least ? std::optional<int>(n) : std::nullopt;
}

bool parseModeAnswer(const QString& text, WheelOptions& options) {
    if (text == u"none")
        options.modeAnswer = ModeAnswer::Nothing;
    else if (text == u"slot")
        options.modeAnswer = ModeAnswer::Slot;
    else if (text == u"done")
        options.modeAnswer = ModeAnswer::Done;
    else
        return false;
    return true;
}

struct SimOptions {
    WheelOptions wheel;
    QString link;               // a symbolic link to the device, made at start, removed at the end
    std::optional<gid_t> group; // the device's group, which may then read and write it
};

bool parseGroup(const QString& name, SimOptions& options) {
    const group* found = ::getgrnam(name.toLocal8Bit().constData());
    if (!found)
        return false;
    options.group = found->gr_gid;
    return true;
}

std::optional<SimOptions> parseOptions(const QCoreApplication& app) {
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
    const QCommandLineOption link(
        QStringLiteral("link"),
        QStringLiteral("Make a symbolic link to the device at path, removed at the end."),
        QStringLiteral("path"));
    const QCommandLineOption group(
        QStringLiteral("group"),
        QStringLiteral("Give the device to this group, which may read and write it (mode 0660)."),
        QStringLiteral("group"));
    const QCommandLineOption modeAnswer(
        QStringLiteral("mode-answer"),
        QStringLiteral("What the wheel answers to WSMODE: none, slot (its digit) or done (!)."),
        QStringLiteral("answer"), QStringLiteral("none"));
    const QCommandLineOption nameDelay(
        QStringLiteral("name-delay-ms"),
        QStringLiteral("The name block comes this late; questions meanwhile are answered first."),
        QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption latency(
        QStringLiteral("latency-ms"),
        QStringLiteral("As a USB adapter's latency timer: what the wheel says within this time "
                       "reaches the program in one read."),
        QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption split(
        QStringLiteral("split-one-in"),
        QStringLiteral("One reply in N is cut in two, its rest a latency time later."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption drop(QStringLiteral("drop-one-in"),
                                  QStringLiteral("One reply in N is lost."), QStringLiteral("N"),
                                  QStringLiteral("0"));
    const QCommandLineOption seed(QStringLiteral("seed"),
                                  QStringLiteral("Which replies are cut or lost, repeatably."),
                                  QStringLiteral("number"), QStringLiteral("1"));
    parser.addOptions({id, motion, names, silent, link, group, modeAnswer, nameDelay, latency,
                       split, drop, seed});
    parser.process(app);

    SimOptions sim;
    sim.link = parser.value(link);
    if (parser.isSet(group) && !parseGroup(parser.value(group), sim)) {
        complain(QStringLiteral("--group takes the name of a group of this system"));
        return std::nullopt;
    }
    WheelOptions& options = sim.wheel;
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
    if (!parseModeAnswer(parser.value(modeAnswer), options)) {
        complain(QStringLiteral("--mode-answer takes none, slot or done"));
        return std::nullopt;
    }
    const std::optional<int> delay = wholeNumber(parser.value(nameDelay), 0);
    const std::optional<int> latencyMs = wholeNumber(parser.value(latency), 0);
    const std::optional<int> splitN = wholeNumber(parser.value(split), 0);
    const std::optional<int> dropN = wholeNumber(parser.value(drop), 0);
    const std::optional<int> seedN = wholeNumber(parser.value(seed), 0);
    if (!delay || !latencyMs || !splitN || !dropN || !seedN) {
        complain(QStringLiteral("--name-delay-ms, --latency-ms, --split-one-in, --drop-one-in "
                                "and --seed take whole numbers, 0 or more"));
        return std::nullopt;
    }
    options.nameReadDelay = std::chrono::milliseconds(*delay);
    options.adapter = {std::chrono::milliseconds(*latencyMs), *splitN, *dropN, quint32(*seedN)};
    return sim;
}

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// As udev gives a serial adapter to the group dialout: members may open it, nobody else.
bool giveToGroup(const QString& device, gid_t group) {
    const QByteArray path = QFile::encodeName(device);
    if (::chown(path.constData(), uid_t(-1), group) == 0 && ::chmod(path.constData(), 0660) == 0)
        return true;
    complain(QStringLiteral("cannot give %1 to the group: %2").arg(device, systemError()));
    return false;
}

// Made in one step, as udev replaces a by-id link, so that whoever follows it never finds it
// missing or half made.
bool makeLink(const QString& link, const QString& device) {
    const QString fresh = link + QStringLiteral(".new");
    QFile::remove(fresh);
    if (QDir().mkpath(QFileInfo(link).absolutePath()) && QFile::link(device, fresh) &&
        std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(link).constData()) == 0)
        return true;
    complain(QStringLiteral("cannot make the link %1: %2").arg(link, systemError()));
    QFile::remove(fresh);
    return false;
}

// Only a link that still leads to this simulator's device: another may have taken the path.
void removeLink(const QString& link, const QString& device) {
    if (QFileInfo(link).symLinkTarget() == device)
        QFile::remove(link);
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
    const std::optional<SimOptions> options = parseOptions(app);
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
    if (options->group && !giveToGroup(pty.slavePath(), *options->group))
        return 1;
    WheelSimulator wheel(pty.masterFd(), options->wheel);
    echoConversation(wheel);
    if (!options->link.isEmpty() && !makeLink(options->link, pty.slavePath()))
        return 1;

    std::printf("%s\n", qPrintable(pty.slavePath()));
    std::fflush(stdout);
    const int status = app.exec();
    if (!options->link.isEmpty())
        removeLink(options->link, pty.slavePath());
    return status;
}
