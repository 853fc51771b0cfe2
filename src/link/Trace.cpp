#include "Trace.h"

#include "text/Printable.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

Q_LOGGING_CATEGORY(lcSerial, "vek.serial", QtWarningMsg)

namespace trace {

namespace {

QtMessageHandler g_previousHandler = nullptr;
QLoggingCategory::CategoryFilter g_previousFilter = nullptr;

// Seconds of the monotonic clock (CLOCK_MONOTONIC on Linux), so that the log lines up
// with other logs of the same machine and never runs backwards.
QString stamp() {
    using namespace std::chrono;
    const auto now = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    return QStringLiteral("%1.%2")
        .arg(qint64(now / 1000000), 8)
        .arg(qint64(now % 1000000), 6, 10, QLatin1Char('0'));
}

void line(char direction, const QString& text) {
    qCDebug(lcSerial).noquote() << stamp() << QLatin1Char(direction) << text;
}

void forceSerialDebug(QLoggingCategory* category) {
    if (g_previousFilter)
        g_previousFilter(category);
    if (qstrcmp(category->categoryName(), "vek.serial") == 0)
        category->setEnabled(QtDebugMsg, true);
}

// The log's file, or standard error. A file that reaches its limit is moved aside to FILE.1
// and begun anew, so that a line that babbles cannot fill the disk; the newest part is kept.
class LogFile {
public:
    explicit LogFile(const QString& program) : m_program(program) {}
    bool open(const QString& path, qint64 limit, QString* error);
    // False when the line could not be written; the reason is reported and the log is over.
    bool write(const QString& line);

private:
    bool begin();
    bool rotate();
    bool failed(const QString& why);

    QString m_program;
    QFile m_file;
    QString m_path;
    qint64 m_limit = 0; // 0: none
    qint64 m_size = 0;
};

bool LogFile::open(const QString& path, qint64 limit, QString* error) {
    m_path = path;
    const bool opened =
        path == u"-" ? m_file.open(stderr, QIODevice::WriteOnly | QIODevice::Text) : begin();
    if (!opened) {
        if (error)
            *error = m_file.errorString();
        return false;
    }
    // Only a file of its own is capped: standard error, a device or a pipe is no file to
    // move aside.
    if (path != u"-" && QFileInfo(path).isFile())
        m_limit = limit;
    return true;
}

bool LogFile::begin() {
    m_file.setFileName(m_path);
    m_size = 0;
    return m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
}

bool LogFile::write(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    // A file just begun takes its first line whatever its size, so that rotating ends.
    if (m_limit > 0 && m_size > 0 && m_size + bytes.size() > m_limit && !rotate())
        return false;
    if (m_file.write(bytes) != bytes.size() || !m_file.flush())
        return failed(QStringLiteral("cannot write to %1: %2").arg(m_path, m_file.errorString()));
    m_size += bytes.size();
    return true;
}

bool LogFile::rotate() {
    m_file.close();
    const QString older = m_path + QStringLiteral(".1");
    // rename() replaces an older FILE.1 in one step.
    if (std::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(older).constData()))
        return failed(QStringLiteral("cannot move %1 to %2: %3")
                          .arg(m_path, older, QString::fromLocal8Bit(std::strerror(errno))));
    if (!begin())
        return failed(QStringLiteral("cannot begin %1 anew: %2").arg(m_path, m_file.errorString()));
    return write(QStringLiteral("%1 - log continued: it reached its limit of %2 MB, and what "
                                "came before is in %3")
                     .arg(stamp(), QString::number(double(m_limit) / MB, 'g', 4), older));
}

// Said once, on standard error, as the program's other messages; the panel goes on.
bool LogFile::failed(const QString& why) {
    m_file.close();
    const QString message =
        QStringLiteral("%1: the traffic log stops: %2\n").arg(m_program, printable(why));
    std::fputs(message.toLocal8Bit().constData(), stderr);
    return false;
}

std::unique_ptr<LogFile> g_log;
bool g_handlerInstalled = false;
bool g_filterInstalled = false;

// The copy into the program's own log.
struct ProgramLog {
    LineWriter write = [](const QString& line) {
        std::fputs((line + u'\n').toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
    };
    bool on = false;
    qint64 limit = 0;
    qint64 written = 0;
    std::function<void()> stopped;
};
ProgramLog g_programLog;

bool isSerial(const QMessageLogContext& context) {
    return context.category && qstrcmp(context.category, "vek.serial") == 0;
}

// Lines of the log go on as if --trace had not been given: to the previous handler, and only
// where the logging rules ask for them. The filter stays while the program's log takes a copy.
void endFilter() {
    if (!g_log && !g_programLog.on && std::exchange(g_filterInstalled, false))
        QLoggingCategory::installFilter(g_previousFilter);
}

void endLog() {
    g_log.reset();
    endFilter();
}

void writeSerialLines(QtMsgType type, const QMessageLogContext& context, const QString& message);

void install() {
    if (!std::exchange(g_handlerInstalled, true))
        g_previousHandler = qInstallMessageHandler(writeSerialLines);
    if (!std::exchange(g_filterInstalled, true))
        g_previousFilter = QLoggingCategory::installFilter(forceSerialDebug);
}

// The line that reaches the limit is the last: what a babbling line would add to the journal
// is cut off there, not rotated away.
void copyToProgramLog(const QString& message) {
    g_programLog.written += message.toUtf8().size() + 1;
    g_programLog.write(message);
    if (g_programLog.written < g_programLog.limit)
        return;
    g_programLog.write(QStringLiteral("%1 - the traffic log stops here in this log: it reached its "
                                      "limit of %2 MB")
                           .arg(stamp(), QString::number(double(g_programLog.limit) / MB, 'g', 4)));
    g_programLog.on = false;
    endFilter();
    if (const std::function<void()> stopped = std::exchange(g_programLog.stopped, {}))
        stopped();
}

void writeSerialLines(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if ((g_log || g_programLog.on) && isSerial(context)) {
        if (g_log && !g_log->write(message))
            endLog();
        if (g_programLog.on)
            copyToProgramLog(message);
        return;
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

} // namespace

QString escape(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (c == '\r')
            text += QStringLiteral("\\r");
        else if (c == '\n')
            text += QStringLiteral("\\n");
        else if (c == '\t')
            text += QStringLiteral("\\t");
        else if (c == '\\')
            text += QStringLiteral("\\\\");
        else if (c >= 0x20 && c <= 0x7E)
            text += QLatin1Char(char(c));
        else
            text += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
    }
    return text;
}

void sent(const QByteArray& bytes) {
    if (enabled())
        line('>', escape(bytes));
}

void received(const QByteArray& bytes) {
    if (enabled() && !bytes.isEmpty())
        line('<', escape(bytes));
}

void note(const QString& text) {
    if (enabled())
        line('-', text);
}

bool writeTo(const QString& path, QString* error, qint64 limit, const QString& program) {
    auto log = std::make_unique<LogFile>(program);
    if (!log->open(path, limit, error))
        return false;
    g_log = std::move(log); // lives to the end of the program, as the log does
    install();
    return true;
}

void setProgramLog(LineWriter write) {
    g_programLog.write = std::move(write);
}

void toProgramLog(bool on, qint64 limit, std::function<void()> stopped) {
    g_programLog.stopped = on ? std::move(stopped) : std::function<void()>();
    if (on == g_programLog.on)
        return;
    g_programLog.on = on;
    g_programLog.limit = limit;
    g_programLog.written = 0;
    if (on)
        install();
    else
        endFilter();
}

bool toProgramLog() {
    return g_programLog.on;
}

} // namespace trace
