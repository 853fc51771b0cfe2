#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <functional>

// The traffic log: every byte sent to and received from the wheel, with a monotonic time
// stamp and its direction, printable characters as they are and others escaped. It is the
// Qt logging category "vek.serial" at debug level, off unless --trace or QT_LOGGING_RULES
// ("vek.serial.debug=true") turns it on; while off, nothing is formatted.
Q_DECLARE_LOGGING_CATEGORY(lcSerial)

namespace trace {

inline bool enabled() {
    return lcSerial().isDebugEnabled();
}

// "WGOTO3" as is; carriage return, line feed, tab and backslash as \r \n \t \\; any other
// byte outside 0x20 to 0x7E as \xNN.
QString escape(const QByteArray& bytes);

// One line each: "<seconds> > <bytes>" for what was sent, "<" for what was received, and
// "<seconds> - <text>" for an event of the port (opened, closed, lost, bytes dropped).
void sent(const QByteArray& bytes);
void received(const QByteArray& bytes);
void note(const QString& text);

constexpr qint64 MB = 1024 * 1024;
constexpr qint64 DefaultLimit = 100 * MB;

// Turns the log on and writes it to the file, or to standard error for "-". False, with the
// reason in error, when the file cannot be opened. A regular file that would grow past limit
// bytes is moved to FILE.1 (replacing an older one) and begun anew with a line that says so.
// The first line that cannot be written is reported on standard error, as the program's other
// messages are ("<program>: ..."), and the log ends there.
bool writeTo(const QString& path, QString* error, qint64 limit = DefaultLimit,
             const QString& program = QStringLiteral("vek-controller"));

// The program's own log (the journal under systemd, standard error otherwise), as the program
// writes its lines there; standard error until a program says otherwise.
using LineWriter = std::function<void(const QString& line)>;
void setProgramLog(LineWriter write);
// The traffic log, copied line by line into the program's log while on, besides any file it
// is written to. Bounded as the file is: once limit bytes have gone there since it was turned
// on, a last line says so, the copy turns off and stopped is called.
void toProgramLog(bool on, qint64 limit = DefaultLimit, std::function<void()> stopped = {});
bool toProgramLog();

} // namespace trace
