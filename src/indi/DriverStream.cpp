#include "DriverStream.h"

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace indi {

namespace {

#ifdef Q_OS_UNIX
// The descriptor's flags as they were, once it reads and writes without waiting; -1 when it
// cannot be made to.
int makeNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return -1;
    return flags;
}

QString lastError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}
#endif

} // namespace

DriverStream::DriverStream(WheelDevice& device, int input, int output, QObject* parent)
    : QObject(parent), m_device(device), m_input(input), m_output(output) {
    connect(&device, &WheelDevice::publish, this,
            [this](const QString& property, const QByteArray& xml) {
                if (m_interest.wants(property))
                    send(xml);
            });
}

DriverStream::~DriverStream() {
#ifdef Q_OS_UNIX
    if (m_inputFlags >= 0)
        ::fcntl(m_input, F_SETFL, m_inputFlags);
    if (m_outputFlags >= 0)
        ::fcntl(m_output, F_SETFL, m_outputFlags);
#endif
}

bool DriverStream::start(QString* error) {
#ifdef Q_OS_UNIX
    m_inputFlags = makeNonBlocking(m_input);
    m_outputFlags = m_inputFlags < 0 ? -1 : makeNonBlocking(m_output);
    if (m_inputFlags < 0 || m_outputFlags < 0) {
        if (error)
            *error =
                QStringLiteral("standard input and output cannot be used: %1").arg(lastError());
        return false;
    }
    m_readable = std::make_unique<QSocketNotifier>(m_input, QSocketNotifier::Read);
    m_writable = std::make_unique<QSocketNotifier>(m_output, QSocketNotifier::Write);
    m_writable->setEnabled(false);
    connect(m_readable.get(), &QSocketNotifier::activated, this, &DriverStream::receive);
    connect(m_writable.get(), &QSocketNotifier::activated, this, &DriverStream::writable);
    return true;
#else
    if (error)
        *error = QStringLiteral("an INDI driver runs on POSIX systems only");
    return false;
#endif
}

void DriverStream::receive() {
#ifdef Q_OS_UNIX
    char buffer[4096];
    const ssize_t got = ::read(m_input, buffer, sizeof buffer);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (got < 0)
        return end(QStringLiteral("The driver's input cannot be read: %1").arg(lastError()));
    if (got == 0)
        return end(QString());
    QByteArrayView rest(buffer, got);
    while (!m_ended) {
        for (const Element& element : m_reader.feed(rest)) {
            if (m_ended)
                return;
            take(element);
        }
        if (m_ended || m_reader.status() == ElementReader::Status::Reading)
            return;
        rest = rest.sliced(m_reader.consumed());
        skip();
        m_reader.readOn();
    }
#endif
}

// A server passes on to every driver what may be for it, before it knows which devices each
// one has: what names another device is not this driver's to answer.
void DriverStream::take(const Element& element) {
    const QString device = element.attribute(QStringLiteral("device"));
    if (!device.isEmpty() && device != m_device.name())
        return;
    send(m_device.take(element, m_interest));
}

void DriverStream::skip() {
    send(m_device.skipped(
        m_reader.status() == ElementReader::Status::TooLarge
            ? m_reader.error()
            : QStringLiteral("malformed XML (%1)").arg(withoutFullStop(m_reader.error()))));
}

void DriverStream::send(const QByteArray& xml) {
    if (m_ended || xml.isEmpty())
        return;
    if (m_dropping) {
        m_dropped += xml.size();
        return;
    }
    m_unsent.push_back(xml);
    m_unsentBytes += xml.size();
    if (m_unsentBytes > MaxUnsentBytes)
        return overflow();
    flush();
}

// An element that has gone out in part is finished, so that the stream stays one the server
// can read; the rest is dropped, and so is what is said until the server has taken that.
void DriverStream::overflow() {
    const qint64 waiting = m_unsentBytes;
    const qsizetype kept = m_writtenOfFirst > 0 ? 1 : 0;
    while (qsizetype(m_unsent.size()) > kept) {
        m_dropped += m_unsent.back().size();
        m_unsentBytes -= m_unsent.back().size();
        m_unsent.pop_back();
    }
    m_device.tell(FilterWheel::Severity::Warning,
                  QStringLiteral("The INDI server has not taken the driver's last %1 bytes of "
                                 "output: what the driver says is dropped until it does, and "
                                 "the properties are then sent again as they are.")
                      .arg(waiting));
    m_dropping = true;
    flush();
}

void DriverStream::flush() {
#ifdef Q_OS_UNIX
    bool wrote = false;
    while (!m_unsent.empty() && !m_ended) {
        const QByteArray& first = m_unsent.front();
        const ssize_t written = ::write(m_output, first.constData() + m_writtenOfFirst,
                                        size_t(first.size() - m_writtenOfFirst));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (written < 0)
            return end(
                QStringLiteral("The driver's output cannot be written: %1").arg(lastError()));
        wrote = true;
        m_writtenOfFirst += written;
        m_unsentBytes -= written;
        if (m_writtenOfFirst == first.size()) {
            m_unsent.pop_front();
            m_writtenOfFirst = 0;
        }
    }
    if (wrote && m_unsent.empty() && m_dropping && !m_ended)
        return catchUp();
    // While dropping, the output is watched with nothing waiting: that it may be written
    // again says that the server takes output again.
    if (m_writable)
        m_writable->setEnabled((!m_unsent.empty() || m_dropping) && !m_ended);
#endif
}

void DriverStream::writable() {
    if (m_unsent.empty() && m_dropping && !m_ended)
        return catchUp();
    flush();
}

// What was dropped is not sent; what it changed is, as the properties are now.
void DriverStream::catchUp() {
    m_dropping = false;
    m_device.tell(FilterWheel::Severity::Warning,
                  QStringLiteral("The INDI server takes the driver's output again; %1 bytes said "
                                 "meanwhile were dropped, and the properties follow as they are "
                                 "now.")
                      .arg(std::exchange(m_dropped, 0)));
    send(m_device.catchUp(m_interest));
}

// Said from the event loop, once whatever was being done when it came is through.
void DriverStream::end(const QString& why) {
    if (std::exchange(m_ended, true))
        return;
    if (m_readable)
        m_readable->setEnabled(false);
    if (m_writable)
        m_writable->setEnabled(false);
    QMetaObject::invokeMethod(
        this, [this, why] { emit ended(why); }, Qt::QueuedConnection);
}

} // namespace indi

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_DriverStream.cpp"
