#pragma once

#include "IndiClient.h"
#include "Programs.h"
#include "TimeLimits.h"

#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The INDI driver as an INDI server runs it: started without arguments, the server's elements
// on its standard input, its own read from its standard output as the stream of elements it
// is, its log on standard error.
namespace driverprocess {

inline const QString Device = QStringLiteral("VEK Solvane");

using Members = QList<QPair<QString, QString>>;

// The user's environment without what would name another port, device or display; the
// settings and state under configHome, and port 2 mapped to the wheel.
inline QProcessEnvironment environment(const QString& configHome, const QString& wheel) {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString& name : e.keys())
        if (name.startsWith(u"VEK_COM") || name == u"INDIDEV" || name == u"STATE_DIRECTORY" ||
            name == u"DISPLAY" || name == u"WAYLAND_DISPLAY")
            e.remove(name);
    e.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    e.insert(QStringLiteral("VEK_COM2"), wheel);
    return e;
}

// What the server would hold of its driver: the process, and what came from it so far.
// Its standard output is a pipe the server reads as it comes; or, with Output::Held, a named
// pipe that is read only while reading() is on, as a server that is busy elsewhere would.
class Driver : public IndiElements {
public:
    enum class Output { Read, Held };

    explicit Driver(const QProcessEnvironment& environment, Output output = Output::Read) {
        m_process.setProcessEnvironment(environment);
        if (output == Output::Held)
            holdOutput();
        else
            QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                             [this] { taken(m_process.readAllStandardOutput()); });
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
                         [this] { m_log += m_process.readAllStandardError(); });
        vektest::start(m_process, vektest::program(QStringLiteral(VEK_INDI_DRIVER_PATH)));
    }
    ~Driver() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
        closeOutput();
    }

    QProcess& process() { return m_process; }
    const QByteArray& log() const { return m_log; }
    // Every byte that came on standard output so far.
    qint64 bytesRead() const { return m_bytesRead; }

    void send(const QByteArray& xml) { m_process.write(xml); }
    void getProperties() { send("<getProperties version=\"1.7\"/>\n"); }
    static QByteArray vectorXml(const QString& kind, const QString& vector,
                                const Members& members) {
        QByteArray xml = "<new" + kind.toUtf8() + "Vector device=\"" + Device.toUtf8() +
                         "\" name=\"" + vector.toUtf8() + "\">";
        for (const auto& [name, value] : members)
            xml += "<one" + kind.toUtf8() + " name=\"" + name.toHtmlEscaped().toUtf8() + "\">" +
                   value.toHtmlEscaped().toUtf8() + "</one" + kind.toUtf8() + ">";
        return xml + "</new" + kind.toUtf8() + "Vector>\n";
    }
    void newVector(const QString& kind, const QString& vector, const Members& members) {
        send(vectorXml(kind, vector, members));
    }
    // The end a server gives its driver.
    bool endedByClosingItsInput() {
        m_process.closeWriteChannel();
        return m_process.waitForFinished(vektest::limit(10000)) &&
               m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

    // A held output is read while this is on.
    void setReading(bool on) {
        if (m_notifier)
            m_notifier->setEnabled(on);
        if (on)
            readHeld();
    }
    // The server's end of a held output is gone, as when the server ends.
    void closeOutput() {
        m_notifier.reset();
        if (m_heldOutput >= 0)
            ::close(m_heldOutput);
        m_heldOutput = -1;
    }

    QStringList tags(qsizetype mark = 0) const {
        QStringList heard;
        for (qsizetype i = mark; i < received().size(); ++i)
            heard.append(received()[i].tag + u' ' + received()[i]["name"]);
        return heard;
    }
    // The value of a member as last heard.
    QString value(const QString& vector, const QString& member) const {
        QString value;
        for (const Got& got : received())
            if (got["name"] == vector && got.child(member))
                value = got.value(member);
        return value;
    }
    QString lastSet(const QString& tag, const QString& vector) const {
        const QList<Got> sets = since(0, tag, vector);
        return sets.isEmpty() ? QString() : sets.last()["state"] + u' ' + sets.last()["message"];
    }

private:
    void taken(const QByteArray& bytes) {
        m_bytesRead += bytes.size();
        take(bytes);
    }

    // A named pipe, open for reading before the driver opens it for writing.
    void holdOutput() {
        const QString fifo = m_fifoDir.filePath(QStringLiteral("stdout"));
        if (!m_fifoDir.isValid() || ::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0)
            qFatal("no named pipe for the driver's output");
        m_heldOutput =
            ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_heldOutput < 0)
            qFatal("the driver's output cannot be read");
        m_process.setStandardOutputFile(fifo);
        m_notifier = std::make_unique<QSocketNotifier>(m_heldOutput, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readHeld(); });
    }

    // Until the pipe is empty; at its end (the driver gone) there is nothing more to watch.
    void readHeld() {
        char buffer[65536];
        ssize_t got = 0;
        while (m_heldOutput >= 0 && (got = ::read(m_heldOutput, buffer, sizeof buffer)) > 0)
            taken(QByteArray(buffer, got));
        if (got == 0 && m_notifier)
            m_notifier->setEnabled(false);
    }

    QProcess m_process;
    QByteArray m_log;
    qint64 m_bytesRead = 0;
    QTemporaryDir m_fifoDir;
    int m_heldOutput = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace driverprocess
