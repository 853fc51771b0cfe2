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
    connect(m_writable.get(), &QSocketNotifier::activated, this, &DriverStream::flush);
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
    for (const Element& element : m_reader.feed(QByteArrayView(buffer, got))) {
        if (m_ended)
            return;
        take(element);
    }
    if (m_reader.status() == ElementReader::Status::Malformed)
        end(QStringLiteral("The INDI server sent malformed XML: %1").arg(m_reader.error()));
    else if (m_reader.status() == ElementReader::Status::TooLarge)
        end(QStringLiteral("The INDI server sent %1").arg(m_reader.error()));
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

void DriverStream::send(const QByteArray& xml) {
    if (m_ended || xml.isEmpty())
        return;
    m_unsent += xml;
    if (m_unsent.size() > MaxUnsentBytes)
        return end(QStringLiteral("The INDI server has not taken the driver's last %1 bytes of "
                                  "output.")
                       .arg(m_unsent.size()));
    flush();
}

void DriverStream::flush() {
#ifdef Q_OS_UNIX
    while (!m_unsent.isEmpty() && !m_ended) {
        const ssize_t written = ::write(m_output, m_unsent.constData(), size_t(m_unsent.size()));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (written < 0)
            return end(
                QStringLiteral("The driver's output cannot be written: %1").arg(lastError()));
        m_unsent.remove(0, written);
    }
    if (m_writable)
        m_writable->setEnabled(!m_unsent.isEmpty() && !m_ended);
#endif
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
