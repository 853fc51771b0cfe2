#pragma once

#include <QCommandLineParser>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

// What a run was asked for on its command line.
struct StartOptions {
    QString config; // --config FILE, the service's settings file
    bool help = false;
    bool version = false;
    bool listPorts = false;
    QMap<int, QString> ports; // --port N=PATH, for this run only
    QString trace;            // --trace FILE, "-" for standard error; empty: no traffic log
    qint64 traceLimit = 0;    // --trace-limit MB, in bytes
    // --alpaca [ADDRESS:]PORT and --indi [ADDRESS:]PORT, by the settings file's section whose
    // listen= each stands for; one not given is as the settings file says.
    QMap<QString, QString> listen;
    QStringList notes; // what was given twice, and which one counts
};

// The programs: the panel with its window, the service without one, and the INDI driver that
// an INDI server starts, speaking INDI on its standard input and output.
enum class Program { Panel, Service, Driver };

// A program's options. Parsing needs no application object, so a bad command line is
// refused before any window is opened; Qt's own window options (-platform, -style, ...)
// are let through to the panel's toolkit.
class CommandLine {
public:
    static constexpr qint64 MaxTraceLimit = 1024 * 1024; // megabytes: a terabyte

    explicit CommandLine(Program program = Program::Panel);

    // Nothing, with errorText() set, when the command line is not understood.
    std::optional<StartOptions> parse(const QStringList& arguments);
    QString errorText() const { return m_error; }
    // Needs the application object (the usage line names the program as started).
    QString helpText() const;

    // The front-end whose section's listen= an option gives, as messages name it: "Alpaca" for
    // [alpaca]; a section no option stands for by its own name.
    static QString frontEndName(const QString& section);

    // "N=PATH" with N from 1 to 32767 and a path that is not empty.
    static std::optional<std::pair<int, QString>> parsePort(const QString& text);

private:
    static QString description(Program program);
    void addToolkitOptions();
    bool takeTrace(StartOptions& options);
    bool takeListen(const QString& option, StartOptions& options);
    bool takePorts(StartOptions& options);

    Program m_program;
    QCommandLineParser m_parser;
    QString m_error;
};
