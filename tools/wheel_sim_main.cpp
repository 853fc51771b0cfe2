// vek-wheel-sim: a simulated filter wheel on a pseudo-terminal. The first line on stdout is the
// device to open as the wheel's serial port; the conversation is echoed to stderr, with the
// wheel's power going off and coming back (SIGUSR1 cycles it). It can also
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
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The handler writes to [1] and the event loop reads from [0]. It is global because a signal
// handler is given no pointer to anything of ours.
int signalPipe[2] = {-1, -1};

// A signal may interrupt any code, so a handler is limited to async-signal-safe calls such as
// write(). It only passes the number on, which fits in a byte, and the event loop does the work.
void onSignal(int number) {
    const char byte = char(number);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so the wheel and the pty are taken down in order;
// SIGUSR1 cycles the wheel's power.
bool watchSignals(QCoreApplication& app, std::function<void()> powerCycle) {
    // The pipe comes before the handlers, so that onSignal() finds a valid descriptor.
    // Non-blocking matters at both ends: a full pipe cannot hang the handler, and the read loop
    // below ends once the pipe is empty.
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls that can be restarted go on after a signal instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGINT, SIGTERM, SIGUSR1})
        sigaction(number, &action, nullptr);
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, powerCycle] {
        char number = 0;
        // Several signals may have come since the last look, so the pipe is read until it is
        // empty, one number at a time.
        while (::read(signalPipe[0], &number, 1) == 1) {
            if (number == SIGUSR1)
                powerCycle();
            else
                app.quit();
        }
    });
    return true;
}

// Goes to stderr, as a script may be reading the device path from stdout.
void complain(const QString& message) {
    std::fprintf(stderr, "vek-wheel-sim: %s\n", qPrintable(message));
}

// Case does not matter: "c" gives 'C', and "None" leaves the wheel without a letter, so that it
// answers "EN". On failure the options are left as they were.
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

bool parseNames(const QString& text, WheelOptions& options) {
    // split() keeps empty parts, so "L,R,,B,Ha" is five names with a blank third one, while
    // "L,R,G,B" is four and refused. A name cannot contain a comma.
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
    // ok turns false for empty text, for letters and for numbers too large for an int, so none of
    // them passes as a 0.
    const int n = text.toInt(&ok);
    return ok && n >= least ? std::optional<int>(n) : std::nullopt;
}

std::optional<std::chrono::milliseconds> milliseconds(const QString& text) {
    const std::optional<int> ms = wholeNumber(text, 0);
    return ms ? std::optional(std::chrono::milliseconds(*ms)) : std::nullopt;
}

// "N" for N milliseconds, "N-M" for anything from N to M.
std::optional<TimeRange> timeRange(const QString& text) {
    // A single number is both the front and the back of the list, so "50" means 50 to 50. The sign
    // is a separator here: "-5" has an empty first bound and is refused, as is "100-64", whose
    // bounds are the wrong way round.
    const QStringList bounds = text.split(u'-');
    if (bounds.size() > 2)
        return std::nullopt;
    const std::optional<std::chrono::milliseconds> least = milliseconds(bounds.front());
    const std::optional<std::chrono::milliseconds> most = milliseconds(bounds.back());
    if (!least || !most || *most < *least)
        return std::nullopt;
    return TimeRange{*least, *most};
}

// Two hexadecimal digits, with or without "0x" before them.
std::optional<char> byteValue(QString text) {
    // The prefix goes before the length is tested: "0x1F" and "1F" both give 0x1F, and "100" is
    // too long. A single digit is taken too.
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text = text.mid(2);
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    return ok && text.size() <= 2 && value <= 0xFF ? std::optional(char(value)) : std::nullopt;
}

// The words must match exactly, unlike those of --id: "Slot" is refused.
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

// None is a valid choice, so an unknown word needs a result of its own: nothing.
std::optional<BlockNoise> blockNoise(const QString& text) {
    if (text == u"none")
        return BlockNoise::None;
    if (text == u"before")
        return BlockNoise::Before;
    if (text == u"after")
        return BlockNoise::After;
    if (text == u"both")
        return BlockNoise::Both;
    return std::nullopt;
}

// What the command line comes to: wheel configures the simulator, while main() itself acts on the
// link and the group.
struct SimOptions {
    WheelOptions wheel;
    QString link;               // a symbolic link to the device, made at start, removed at the end
    std::optional<gid_t> group; // the device's group, which may then read and write it
};

bool parseGroup(const QString& name, SimOptions& options) {
    const group* found = ::getgrnam(name.toLocal8Bit().constData());
    if (!found)
        return false;
    // getgrnam() returns storage that a later call may overwrite, so only the number is kept.
    options.group = found->gr_gid;
    return true;
}

// Without a value name the option is a plain flag. One with a value name but no default reads as
// empty text when it is not given.
QCommandLineOption option(const char* name, const char* description, const char* value = nullptr,
                          const char* byDefault = nullptr) {
    QCommandLineOption made(QString::fromLatin1(name), QString::fromLatin1(description));
    if (value)
        made.setValueName(QString::fromLatin1(value));
    if (byDefault)
        made.setDefaultValue(QString::fromLatin1(byDefault));
    return made;
}

// Every option the program takes, by its name.
const QList<QCommandLineOption>& allOptions() {
    // Built on the first call and kept until the program ends, as named() hands out references
    // into it. The defaults are text and go through the same parsing as values the user types.
    static const QList<QCommandLineOption> options{
        option("id", "Identity letter A to E, or none.", "letter", "A"),
        option("motion-ms", "Travel time per position in ms.", "ms", "300"),
        option("names", "Five comma-separated filter names, each fitted to 8 characters.", "names"),
        option("silent", "Take commands but never answer."),
        option("link", "Make a symbolic link to the device at path, removed at the end.", "path"),
        option("group", "Give the device to this group, which may read and write it (mode 0660).",
               "group"),
        option("mode-answer",
               "What the wheel answers to WSMODE: none, slot (its digit) or done (!).", "answer",
               "none"),
        option("name-delay-ms",
               "The name block comes this late; questions meanwhile are answered first.", "ms",
               "0"),
        option("latency-ms",
               "As a USB adapter's latency timer: what the wheel says within this time reaches "
               "the program in one read.",
               "ms", "0"),
        option("split-one-in", "One reply in N is cut in two, its rest a latency time later.", "N",
               "0"),
        option("split-gap-ms", "The rest of a cut reply comes this long after its first part.",
               "ms", "0"),
        option("drop-one-in", "One reply in N is lost.", "N", "0"),
        option("seed", "Which replies are cut or lost, and every random time, repeatably.",
               "number", "1"),
        option("block-noise", "A byte next to the name block: none, before, after or both.",
               "where", "none"),
        option("block-noise-byte", "The byte next to the name block, in hexadecimal.", "hex", "00"),
        option("block-noise-gap-ms",
               "0: the byte comes in the name block's read; more: this far apart, a read of its "
               "own.",
               "ms", "0"),
        option("answer-delay-ms",
               "Every reply this late, N or N-M ms at random; replies keep their order.", "range",
               "0"),
        option("batch-ms",
               "A radio link: what has arrived goes over every N-M ms (such as 64-100), at "
               "--baud 19200 unless --baud says otherwise.",
               "range", "0"),
        option("baud", "The line's speed: bytes arrive one at a time (0: replies whole).", "rate"),
        option("byte-gap-ms", "One byte per read, the reads N or N-M ms apart.", "range", "0"),
        option("noise-per-s", "Random bytes that begin no reply, this many a second on average.",
               "rate", "0"),
        option("echo", "Every byte the program writes comes back to it, as on RS-485."),
        option("end-late-ms",
               "A move's * comes this long after the wheel arrived; the next move goes on.", "ms",
               "0"),
        option("double-end-ms",
               "Each move's * is said twice, the second this long after (0: once).", "ms", "0"),
        option("strict-serial-mode",
               "Out of serial mode, answer nothing and take nothing but WSMODE."),
        option("power-cycle-at-ms",
               "The power fails this long after start (0: never; SIGUSR1 does it any time).", "ms",
               "0"),
        option("power-off-ms",
               "How long the power stays off; the wheel comes back at slot 1 out of serial "
               "mode.",
               "ms", "2000"),
    };
    return options;
}

// Looking names up in the table means that a misspelt one aborts at its first use instead of
// reading as an option that was not given.
const QCommandLineOption& named(const char* name) {
    for (const QCommandLineOption& known : allOptions())
        if (known.names().constFirst() == QLatin1String(name))
            return known;
    std::abort(); // a name the table lacks is a mistake of this file
}

// An option that was not given yields its default from the table, "300" for "motion-ms", so most
// of the parsing below need not ask whether it was set.
QString valueOf(const QCommandLineParser& parser, const char* name) {
    return parser.value(named(name));
}

// Stops at the first bad value with one message. Fields set before it keep their new values, which
// does no harm because parseOptions() then gives up the whole set.
bool parseWheel(const QCommandLineParser& parser, WheelOptions& options) {
    options.silent = parser.isSet(named("silent"));
    if (!parseIdentity(valueOf(parser, "id"), options)) {
        complain(QStringLiteral("--id takes a letter A to E, or none"));
        return false;
    }
    const std::optional<std::chrono::milliseconds> motion =
        milliseconds(valueOf(parser, "motion-ms"));
    if (!motion) {
        complain(QStringLiteral("--motion-ms takes a whole number of milliseconds, 0 or more"));
        return false;
    }
    options.motionTime = *motion;
    // This option has no default in the table, so empty text would fail; when it is not given, the
    // names from WheelOptions stand.
    if (parser.isSet(named("names")) && !parseNames(valueOf(parser, "names"), options)) {
        complain(QStringLiteral("--names takes exactly five names separated by commas"));
        return false;
    }
    if (!parseModeAnswer(valueOf(parser, "mode-answer"), options)) {
        complain(QStringLiteral("--mode-answer takes none, slot or done"));
        return false;
    }
    return true;
}

bool parseFaults(const QCommandLineParser& parser, WheelOptions& options) {
    const std::optional<BlockNoise> where = blockNoise(valueOf(parser, "block-noise"));
    const std::optional<char> byte = byteValue(valueOf(parser, "block-noise-byte"));
    if (!where || !byte) {
        complain(QStringLiteral("--block-noise takes none, before, after or both, and "
                                "--block-noise-byte two hexadecimal digits"));
        return false;
    }
    options.blockNoise = *where;
    options.blockNoiseByte = *byte;
    options.strictSerialMode = parser.isSet(named("strict-serial-mode"));
    const auto nameDelay = milliseconds(valueOf(parser, "name-delay-ms"));
    const auto noiseGap = milliseconds(valueOf(parser, "block-noise-gap-ms"));
    const auto endLate = milliseconds(valueOf(parser, "end-late-ms"));
    const auto secondEnd = milliseconds(valueOf(parser, "double-end-ms"));
    const auto cycleAt = milliseconds(valueOf(parser, "power-cycle-at-ms"));
    const auto offFor = milliseconds(valueOf(parser, "power-off-ms"));
    const auto answerDelay = timeRange(valueOf(parser, "answer-delay-ms"));
    // The times are all read before this one check, so each dereference below has a value and one
    // message covers whichever of them was wrong.
    if (!nameDelay || !noiseGap || !endLate || !secondEnd || !cycleAt || !offFor || !answerDelay) {
        complain(QStringLiteral("--name-delay-ms, --block-noise-gap-ms, --end-late-ms, "
                                "--double-end-ms, --power-cycle-at-ms and --power-off-ms take "
                                "whole numbers, 0 or more, and --answer-delay-ms N or N-M"));
        return false;
    }
    options.nameReadDelay = *nameDelay;
    options.blockNoiseGap = *noiseGap;
    options.endLate = *endLate;
    options.secondEndAfter = *secondEnd;
    options.powerCycleAt = *cycleAt;
    options.powerOffFor = *offFor;
    options.answerDelay = *answerDelay;
    return true;
}

// 10 bits a byte: a start bit, 8 data bits and a stop bit.
std::chrono::microseconds byteTimeAt(int baud) {
    // A byte takes 10,000,000 / baud microseconds, and adding half the divisor rounds to the
    // nearest: 19200 gives 10,009,600 / 19200 = 521, and 9600 gives 1042. Speed 0 means no time
    // per byte and must not reach the division.
    return baud > 0 ? std::chrono::microseconds((10'000'000 + baud / 2) / baud)
                    : std::chrono::microseconds(0);
}

bool parseAdapter(const QCommandLineParser& parser, AdapterOptions& adapter) {
    const std::optional<int> latency = wholeNumber(valueOf(parser, "latency-ms"), 0);
    const std::optional<int> split = wholeNumber(valueOf(parser, "split-one-in"), 0);
    const std::optional<int> drop = wholeNumber(valueOf(parser, "drop-one-in"), 0);
    const std::optional<int> seed = wholeNumber(valueOf(parser, "seed"), 0);
    const std::optional<int> splitGap = wholeNumber(valueOf(parser, "split-gap-ms"), 0);
    const std::optional<TimeRange> batch = timeRange(valueOf(parser, "batch-ms"));
    const std::optional<TimeRange> byteGap = timeRange(valueOf(parser, "byte-gap-ms"));
    const bool baudSet = parser.isSet(named("baud"));
    // "baud" has no default, so that a 0 the user typed can be told from no speed at all. The 0
    // put here for the latter only gets it past the check below.
    const std::optional<int> baud = baudSet ? wholeNumber(valueOf(parser, "baud"), 0) : 0;
    bool noiseOk = false;
    const double noise = valueOf(parser, "noise-per-s").toDouble(&noiseOk);
    if (!latency || !split || !drop || !seed || !splitGap || !batch || !byteGap || !baud ||
        !noiseOk || !(noise >= 0 && noise <= 1000) || (!batch->isZero() && !byteGap->isZero())) {
        complain(QStringLiteral(
            "--latency-ms, --split-one-in, --split-gap-ms, --drop-one-in, "
            "--seed and --baud take whole numbers, 0 or more, --noise-per-s 0 to 1000; "
            "--batch-ms and --byte-gap-ms N or N-M, and not both"));
        return false;
    }
    adapter.latency = std::chrono::milliseconds(*latency);
    adapter.splitOneIn = *split;
    adapter.dropOneIn = *drop;
    // wholeNumber() has ruled out negative numbers, so the conversion keeps the value.
    adapter.seed = quint32(*seed);
    adapter.splitGap = std::chrono::milliseconds(*splitGap);
    adapter.batchEvery = *batch;
    adapter.byteGap = *byteGap;
    // A speed the user gave wins, even 0. Without one, a batch range brings in 19200, or 521
    // microseconds a byte, and with neither *baud is 0 and bytes take no time.
    adapter.byteTime = byteTimeAt(baudSet || batch->isZero() ? *baud : 19200);
    adapter.noisePerSecond = noise;
    adapter.echo = parser.isSet(named("echo"));
    return true;
}

std::optional<SimOptions> parseOptions(const QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated five-position filter wheel on a pseudo-terminal."));
    parser.addHelpOption();
    parser.addOptions(allOptions());
    // process() ends the program by itself for --help and for an option it does not know, so the
    // lines below see only options from the table.
    parser.process(app);

    SimOptions sim;
    sim.link = valueOf(parser, "link");
    if (parser.isSet(named("group")) && !parseGroup(valueOf(parser, "group"), sim)) {
        complain(QStringLiteral("--group takes the name of a group of this system"));
        return std::nullopt;
    }
    // The || stops at the first parser that fails, so the user gets one complaint at a time.
    if (!parseWheel(parser, sim.wheel) || !parseFaults(parser, sim.wheel) ||
        !parseAdapter(parser, sim.wheel.adapter))
        return std::nullopt;
    return sim;
}

// Reads errno, so it has to be called before anything else that may change it.
QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// As udev gives a serial adapter to the group dialout: members may open it, nobody else.
bool giveToGroup(const QString& device, gid_t group) {
    const QByteArray path = QFile::encodeName(device);
    // uid_t(-1) leaves the owner as it is. The group changes before the mode, so that the wider
    // group rights go to the new group and not to the one the device had.
    if (::chown(path.constData(), uid_t(-1), group) == 0 && ::chmod(path.constData(), 0660) == 0)
        return true;
    complain(QStringLiteral("cannot give %1 to the group: %2").arg(device, systemError()));
    return false;
}

// Made in one step, as udev replaces a by-id link, so that whoever follows it never finds it
// missing or half made.
bool makeLink(const QString& link, const QString& device) {
    const QString fresh = link + QStringLiteral(".new");
    // One left by a run that was cut short would make QFile::link() fail, as it does not replace a
    // file that exists.
    QFile::remove(fresh);
    // rename() replaces the old link in one step only within a file system, which is why the fresh
    // link is made right beside it. Missing directories on the way are created first.
    if (QDir().mkpath(QFileInfo(link).absolutePath()) && QFile::link(device, fresh) &&
        std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(link).constData()) == 0)
        return true;
    complain(QStringLiteral("cannot make the link %1: %2").arg(link, systemError()));
    // Comes after the message, because removing the file could change the errno that the message
    // reports.
    QFile::remove(fresh);
    return false;
}

// Only a link that still leads to this simulator's device: another may have taken the path.
void removeLink(const QString& link, const QString& device) {
    // For a path that is no link the target is empty, so a plain file put there in the meantime
    // stays.
    if (QFileInfo(link).symLinkTarget() == device)
        QFile::remove(link);
}

// Bytes a terminal would not show, such as noise, as \xHH.
QByteArray shown(const QString& text) {
    QByteArray line;
    for (const QChar c : text) {
        // Space to "~" pass as they are, a backslash included. A carriage return becomes \x0d and
        // a zero byte \x00, the padding keeping two digits.
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F)
            line.append(char(c.unicode()));
        else
            line.append(QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0')).toLatin1());
    }
    return line;
}

// The lambdas capture nothing, so the connections may last as long as the wheel does. All of them
// write to stderr, which leaves stdout to the device path.
void echoConversation(const WheelSimulator& wheel) {
    QObject::connect(&wheel, &WheelSimulator::commandReceived, [](const QString& command) {
        std::fprintf(stderr, "received \"%s\"\n", shown(command).constData());
    });
    QObject::connect(&wheel, &WheelSimulator::replySent, [](const QString& reply) {
        std::fprintf(stderr, "sent     \"%s\"\n", shown(reply).constData());
    });
    QObject::connect(&wheel, &WheelSimulator::hungUp,
                     [] { std::fprintf(stderr, "the port was closed\n"); });
    QObject::connect(&wheel, &WheelSimulator::poweredOff,
                     [] { std::fprintf(stderr, "the wheel's power is off\n"); });
    QObject::connect(&wheel, &WheelSimulator::poweredOn, [] {
        std::fprintf(stderr, "the wheel's power is back: slot 1, out of serial mode\n");
    });
}

} // namespace

// Returns 2 for a bad command line, 1 when a step of the set-up fails, and otherwise the event
// loop's status. The pty is declared before the wheel and so destroyed after it, as the wheel's
// notifiers watch the pty's master descriptor.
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
    // Done before the path is printed or linked, so that whoever learns of the device finds its
    // group and mode already set.
    if (options->group && !giveToGroup(pty.slavePath(), *options->group))
        return 1;
    WheelSimulator wheel(pty.masterFd(), options->wheel);
    echoConversation(wheel);
    const std::chrono::milliseconds offFor = options->wheel.powerOffFor;
    if (!watchSignals(app, [&wheel, offFor] { wheel.powerCycle(offFor); })) {
        complain(QStringLiteral("cannot watch for signals"));
        return 1;
    }
    // The last step that can fail: the returns above leave no link behind, and a program that
    // follows the link finds a wheel already set up.
    if (!options->link.isEmpty() && !makeLink(options->link, pty.slavePath()))
        return 1;

    std::printf("%s\n", qPrintable(pty.slavePath()));
    // Into a pipe stdout is buffered in full, and without the flush a script waiting for the path
    // would get it only when the simulator ends.
    std::fflush(stdout);
    const int status = app.exec();
    // Reached because SIGINT and SIGTERM only quit the event loop; a program ended by the signal
    // itself would leave the link behind.
    if (!options->link.isEmpty())
        removeLink(options->link, pty.slavePath());
    return status;
}
