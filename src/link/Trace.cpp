#include "Trace.h"

#include <QFile>
#include <chrono>
#include <cstdio>

Q_LOGGING_CATEGORY(lcSerial, "vek.serial", QtWarningMsg)

namespace trace {

namespace {

QFile* g_file = nullptr;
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

void writeSerialLines(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (g_file && context.category && qstrcmp(context.category, "vek.serial") == 0) {
        g_file->write(message.toUtf8() + '\n');
        g_file->flush();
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

bool writeTo(const QString& path, QString* error) {
    auto* file = new QFile;
    const bool opened =
        path == u"-" ? file->open(stderr, QIODevice::WriteOnly | QIODevice::Text)
                     : (file->setFileName(path),
                        file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text));
    if (!opened) {
        if (error)
            *error = file->errorString();
        delete file;
        return false;
    }
    g_file = file; // lives to the end of the program, as the log does
    g_previousHandler = qInstallMessageHandler(writeSerialLines);
    g_previousFilter = QLoggingCategory::installFilter(forceSerialDebug);
    return true;
}

} // namespace trace
