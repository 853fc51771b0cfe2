/*
 * Declares the command-line options of three programs, the panel, the service and the INDI driver,
 * and turns the arguments into a StartOptions. The constructor registers the options that fit the
 * program; parse then reads them, with takeTrace, takePorts and takeListen each checking one
 * group. The first error stops parsing, leaves a message in m_error and gives nullopt, while
 * harmless repeats only add to the options' notes. Nothing is carried out here: help, version and
 * the port list are flags for the caller to act on.
 */
#include "CommandLine.h"

#include "ListenAddress.h"
#include "link/PortMap.h"
#include "link/Trace.h"
#include "text/Printable.h"

#include <QRegularExpression>

namespace {

// Shared by the constructor, which registers the options, and the methods that look them up, so
// the names cannot drift apart.
const QString ListPorts = QStringLiteral("list-ports");
const QString Port = QStringLiteral("port");
const QString Trace = QStringLiteral("trace");
const QString TraceLimit = QStringLiteral("trace-limit");
const QString Config = QStringLiteral("config");

// The front-ends a program serves on the network when its command line asks, each by the
// option that gives its section's listen=, named as the section is.
struct ListenOption {
    // Does three jobs: the settings section, the option's name, and the key under which takeListen
    // files the address.
    const char* section;
    const char* name; // as messages name the front-end
    const char* description;
};
constexpr ListenOption ListenOptions[] = {
    {"alpaca", "Alpaca",
     "Serve the wheel as an ASCOM Alpaca filter wheel on PORT, at 127.0.0.1 unless ADDRESS is "
     "given (the protocol has no authentication)."},
    {"indi", "INDI",
     "Serve the wheel as an INDI device on PORT (INDI's usual port is 7624), at 127.0.0.1 "
     "unless ADDRESS is given (the protocol has no authentication)."},
};

} // namespace

// Gives the name messages use, "indi" becoming "INDI". A section that is no front-end comes back
// unchanged.
QString CommandLine::frontEndName(const QString& section) {
    for (const ListenOption& option : ListenOptions)
        if (section == QLatin1String(option.section))
            return QString::fromLatin1(option.name);
    return section;
}

// What is registered here decides what is accepted, because the parser refuses an option it does
// not know. All three programs take the port and trace options, the panel and the service take the
// listen options, only the service takes --config, and only the panel takes the toolkit's.
CommandLine::CommandLine(Program program) : m_program(program) {
    m_parser.setApplicationDescription(description(program));
    // Long options with one dash, as Qt's own -platform and -style are written.
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_parser.addHelpOption();
    m_parser.addVersionOption();
    m_parser.addOption({ListPorts, QStringLiteral("List the serial devices of this machine and "
                                                  "the port numbers mapped to them, then exit.")});
    m_parser.addOption({Port,
                        QStringLiteral("Make port number N the device PATH for this run; may "
                                       "be given more than once. Example: --port 1=/dev/ttyUSB0"),
                        QStringLiteral("N=PATH")});
    m_parser.addOption({Trace,
                        QStringLiteral("Record every byte sent to and received from the wheel, "
                                       "with time stamps, in FILE (- for standard error)."),
                        QStringLiteral("FILE")});
    m_parser.addOption(
        {TraceLimit,
         QStringLiteral("Keep the traffic log FILE under MB megabytes (default %1): when it "
                        "is full it is moved to FILE.1, replacing an older one, and a new FILE "
                        "begins. Standard error has no limit.")
             .arg(trace::DefaultLimit / trace::MB),
         QStringLiteral("MB")});
    if (program == Program::Driver)
        return; // it serves INDI on its standard input and output, and nothing else
    for (const ListenOption& option : ListenOptions)
        m_parser.addOption({QString::fromLatin1(option.section),
                            QString::fromLatin1(option.description),
                            QStringLiteral("[ADDRESS:]PORT")});
    if (program == Program::Service)
        m_parser.addOption({Config,
                            QStringLiteral("Read the settings from FILE instead of the user's "
                                           "settings file, such as /etc/vek-wheeld/dome.ini."),
                            QStringLiteral("FILE")});
    else
        addToolkitOptions();
}

QString CommandLine::description(Program program) {
    switch (program) {
    case Program::Panel:
        return QStringLiteral("Drives a Zelvo VEK Solvane five-position filter wheel over RS-232.");
    case Program::Service:
        return QStringLiteral("Serves a Zelvo VEK Solvane five-position filter wheel on the "
                              "network, without a window.");
    case Program::Driver:
        // The driver's text stands after the switch, so that the function returns a string on each
        // path.
        break;
    }
    return QStringLiteral("The INDI driver of a Zelvo VEK Solvane five-position filter wheel: an "
                          "INDI server starts it and speaks INDI with it on its standard input "
                          "and output. It ends when its standard input closes.");
}

// Taken by the toolkit when the window starts; they are accepted here and left in place.
void CommandLine::addToolkitOptions() {
    // These take a value and must be declared so: in "-platform offscreen" the second word would
    // otherwise count as a positional argument, which parse refuses.
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin",
                             "qwindowgeometry", "qwindowicon", "qwindowtitle", "display",
                             "geometry", "style", "stylesheet", "session", "qmljsdebugger"}) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        m_parser.addOption(option);
    }
    // These are bare switches. Declared with a value, they would swallow the argument that follows
    // them.
    for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        m_parser.addOption(option);
    }
}

// The first argument is the program's name, which Qt's parser skips. Text that came from the user
// goes through printable before it enters a message. m_error is cleared first, so a message from
// an earlier call does not linger.
std::optional<StartOptions> CommandLine::parse(const QStringList& arguments) {
    m_error.clear();
    if (!m_parser.parse(arguments)) {
        m_error = printable(m_parser.errorText());
        return std::nullopt;
    }
    if (!m_parser.positionalArguments().isEmpty()) {
        m_error = QStringLiteral("Unexpected argument '%1'.")
                      .arg(printable(m_parser.positionalArguments()[0]));
        return std::nullopt;
    }
    StartOptions options;
    // The parser's parse, unlike its process, neither prints nor exits, so help and version are
    // only noted. addHelpOption defines both --help and --help-all, and either one sets the flag.
    options.help =
        m_parser.isSet(QStringLiteral("help")) || m_parser.isSet(QStringLiteral("help-all"));
    options.version = m_parser.isSet(QStringLiteral("version"));
    options.listPorts = m_parser.isSet(ListPorts);
    // The program is tested first because only the service registers --config, and Qt warns when
    // asked about an option that was never added. The Driver test before the listen options serves
    // the same end.
    if (m_program == Program::Service && m_parser.isSet(Config)) {
        options.config = m_parser.value(Config);
        if (options.config.isEmpty()) {
            m_error = QStringLiteral("--config needs the path of a settings file.");
            return std::nullopt;
        }
    }
    if (!takeTrace(options) || !takePorts(options))
        return std::nullopt;
    if (m_program != Program::Driver)
        for (const ListenOption& option : ListenOptions)
            if (!takeListen(QString::fromLatin1(option.section), options))
                return std::nullopt;
    return options;
}

// value gives an empty string for an option that is not set, so the trace stays empty unless asked
// for. The limit gets its default before the early return and so is set either way. "--trace="
// counts as set but empty, and is refused.
bool CommandLine::takeTrace(StartOptions& options) {
    options.trace = m_parser.value(Trace);
    if (m_parser.isSet(Trace) && options.trace.isEmpty()) {
        m_error = QStringLiteral("--trace needs a file name, or - for standard error.");
        return false;
    }
    options.traceLimit = trace::DefaultLimit;
    if (!m_parser.isSet(TraceLimit))
        return true;
    // A limit with no log to limit is refused, so that a forgotten --trace is noticed.
    if (!m_parser.isSet(Trace)) {
        m_error = QStringLiteral("--trace-limit is the size of the traffic log; it goes with "
                                 "--trace FILE.");
        return false;
    }
    const QString value = m_parser.value(TraceLimit);
    bool ok = false;
    const qint64 megabytes = value.toLongLong(&ok);
    // The range is checked before the multiplication, so a huge number is refused instead of
    // overflowing. With --trace-limit 20 the limit becomes 20 times trace::MB.
    if (!ok || megabytes < 1 || megabytes > MaxTraceLimit) {
        m_error = QStringLiteral("--trace-limit takes a whole number of megabytes from 1 to %1; "
                                 "'%2' is not one.")
                      .arg(MaxTraceLimit)
                      .arg(printable(value));
        return false;
    }
    options.traceLimit = megabytes * trace::MB;
    return true;
}

// The option is named as the section whose listen= it gives.
bool CommandLine::takeListen(const QString& option, StartOptions& options) {
    if (!m_parser.isSet(option))
        return true;
    const QString value = m_parser.value(option); // the last one given
    QString listenError;
    if (!parseListenAddress(value, &listenError)) {
        m_error = QStringLiteral("--%1: %2.").arg(option, listenError);
        return false;
    }
    options.listen.insert(option, value);
    if (m_parser.values(option).size() > 1)
        options.notes.append(QStringLiteral("--%1 is given more than once; the last one, %2, is "
                                            "used.")
                                 .arg(option, printable(value)));
    return true;
}

// Each value must be well formed, even one that a later value replaces. given counts how often
// each number occurs: 1=/dev/ttyUSB0, 1=/dev/ttyUSB1 and 2=/dev/ttyS4 count as two for port 1 and
// one for port 2, and port 1 ends as /dev/ttyUSB1.
bool CommandLine::takePorts(StartOptions& options) {
    QMap<int, int> given;
    for (const QString& value : m_parser.values(Port)) {
        const auto port = parsePort(value);
        if (!port) {
            m_error = QStringLiteral("--port takes N=PATH, a port number from 1 to 32767 and a "
                                     "device path, for example --port 1=/dev/ttyUSB0; '%1' is "
                                     "not of that form.")
                          .arg(printable(value));
            return false;
        }
        options.ports.insert(port->first, port->second); // the last one given wins
        ++given[port->first];
    }
    // Runs after all the values are in, so the note names the path that won, and a port given
    // three times still gets one note. The map is sorted, which puts the notes in order of port
    // number.
    for (auto it = given.cbegin(); it != given.cend(); ++it)
        if (it.value() > 1)
            options.notes.append(QStringLiteral("--port %1 is given more than once; the last "
                                                "one, %1=%2, is used.")
                                     .arg(it.key())
                                     .arg(printable(options.ports.value(it.key()))));
    return true;
}

QString CommandLine::helpText() const {
    const QString settings =
        m_program == Program::Service
            ? QStringLiteral("(--config FILE, else %1)").arg(printable(PortMap::settingsFilePath()))
            : printable(PortMap::settingsFilePath());
    // arg applies to the last literal alone and not to the parser's help text before it, so a
    // percent sign there is left as it is.
    return m_parser.helpText() +
           QStringLiteral("\nPort n is the first of: --port n=PATH; the environment variable\n"
                          "VEK_COM<n>; the line n=PATH under [ports] in the settings file\n"
                          "%1;\nthe device an INDI client saved (for port 1);\n"
                          "/dev/ttyS<n-1>.\n")
               .arg(settings);
}

// Splits at the first equals sign, as only digits may stand before it: "2=/dev/a=b" gives port 2
// and "/dev/a=b". The pattern refuses port 0, leading zeros and an empty path.
std::optional<std::pair<int, QString>> CommandLine::parsePort(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^([1-9][0-9]{0,4})=(.+)$"));
    const auto match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // Five digits at most always fit an int. A number such as 40000 passes the pattern and is
    // refused by the MaxPort test.
    const int port = match.captured(1).toInt();
    if (port > PortMap::MaxPort)
        return std::nullopt;
    return std::pair{port, match.captured(2)};
}
