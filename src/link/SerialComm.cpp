#include "SerialComm.h"

#include "CommError.h"
#include "PortMap.h"
#include "Protocol.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QStringList>
#include <optional>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace {

struct LineSettings {
    qint32 baudRate = 0;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
};

std::optional<QSerialPort::Parity> parseParity(const QString& text) {
    if (text.size() != 1)
        return std::nullopt;
    switch (text.at(0).toUpper().unicode()) {
    case u'N':
        return QSerialPort::NoParity;
    case u'E':
        return QSerialPort::EvenParity;
    case u'O':
        return QSerialPort::OddParity;
    case u'M':
        return QSerialPort::MarkParity;
    case u'S':
        return QSerialPort::SpaceParity;
    default:
        return std::nullopt;
    }
}

std::optional<QSerialPort::StopBits> parseStopBits(const QString& text) {
    if (text == u"1")
        return QSerialPort::OneStop;
    if (text == u"1.5")
        return QSerialPort::OneAndHalfStop;
    if (text == u"2")
        return QSerialPort::TwoStop;
    return std::nullopt;
}

// "baud,parity,data bits,stop bits", e.g. "19200,N,8,1".
std::optional<LineSettings> parseSettings(const QString& text) {
    const QStringList parts = text.split(u',');
    if (parts.size() != 4)
        return std::nullopt;
    bool baudOk = false;
    bool bitsOk = false;
    const int baud = parts[0].trimmed().toInt(&baudOk);
    const int bits = parts[2].trimmed().toInt(&bitsOk);
    const auto parity = parseParity(parts[1].trimmed());
    const auto stopBits = parseStopBits(parts[3].trimmed());
    if (!baudOk || baud <= 0 || !bitsOk || bits < 5 || bits > 8 || !parity || !stopBits)
        return std::nullopt;
    return LineSettings{baud, *parity, QSerialPort::DataBits(bits), *stopBits};
}

QString invalidPortText(int port) {
    const std::optional<QString> device = portmap::devicePath(port);
    if (!device)
        return QStringLiteral("Invalid port number: %1 names no serial port").arg(port);
    // Tell where the number led and how to lead it elsewhere.
    return QStringLiteral("Invalid port number: port %1 is %2, which is not present "
                          "(set VEK_COM%1 to the device to use)")
        .arg(port)
        .arg(*device);
}

CommError portAlreadyOpen() {
    return CommError(commerror::PortBusy, QStringLiteral("Port already open"));
}

// The path to open: a link (udev name, VEK_COM path) is resolved so that every name of one
// device shares one lock file.
QString openPath(const QString& device) {
#ifdef Q_OS_WIN
    return device;
#else
    return QFileInfo(device).canonicalFilePath();
#endif
}

// A permission failure on a device that this process may read and write means that
// someone else holds it (lock file, exclusive mode); otherwise access is denied.
bool mayUse(const QString& path) {
#ifdef Q_OS_UNIX
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), R_OK | W_OK, AT_EACCESS) == 0;
#else
    Q_UNUSED(path);
    return true; // Windows reports a port held by another program as access denied
#endif
}

} // namespace

SerialComm::SerialComm(QObject* parent) : SerialLink(parent), m_port(this) {
    connect(&m_port, &QSerialPort::readyRead, this, &SerialComm::takeArrivals);
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialComm::checkFailure);
}

SerialComm::~SerialComm() {
    m_port.disconnect(this);
    m_port.close();
}

void SerialComm::setCommPort(int port) {
    if (portOpen())
        throw portAlreadyOpen();
    if (!portmap::portDevice(port))
        throw CommError(commerror::InvalidPort, invalidPortText(port));
    m_commPort = port;
}

void SerialComm::setSettings(const QString& settings) {
    if (!parseSettings(settings))
        throw CommError(commerror::BadSettings,
                        QStringLiteral("Invalid line settings \"%1\"").arg(settings));
    if (portOpen() && !applySettings(settings)) {
        const QString reason = m_port.errorString();
        applySettings(m_settings);
        throw CommError(commerror::BadSettings,
                        QStringLiteral("Line settings \"%1\" not supported by %2: %3")
                            .arg(settings, m_device, reason));
    }
    m_settings = settings;
}

void SerialComm::setPortOpen(bool open) {
    if (open)
        this->open();
    else
        close();
}

void SerialComm::open() {
    if (portOpen())
        throw portAlreadyOpen();
    const std::optional<QString> device = portmap::portDevice(m_commPort);
    if (!device)
        throw CommError(commerror::InvalidPort, invalidPortText(m_commPort));
    m_device = openPath(*device);
    m_port.setPortName(m_device);
    if (!m_port.open(QIODevice::ReadWrite))
        raiseOpenFailure();
    if (!applySettings(m_settings)) {
        const QString reason = m_port.errorString();
        m_port.close();
        throw CommError(commerror::BadSettings,
                        QStringLiteral("Line settings \"%1\" not supported by %2: %3")
                            .arg(m_settings, m_device, reason));
    }
    m_received.clear();
}

void SerialComm::raiseOpenFailure() {
    const QString reason = m_port.errorString();
    switch (m_port.error()) {
    case QSerialPort::DeviceNotFoundError:
        throw CommError(commerror::InvalidPort,
                        QStringLiteral("Invalid port number: %1 (%2)").arg(m_device, reason));
    case QSerialPort::PermissionError:
        if (mayUse(m_device))
            throw CommError(commerror::PortBusy,
                            QStringLiteral("Port already in use: %1 (%2)").arg(m_device, reason));
        throw CommError(commerror::PortForbidden,
                        QStringLiteral("Access to the port denied: %1 (%2)").arg(m_device, reason));
    default:
        throw CommError(commerror::DeviceError,
                        QStringLiteral("Port %1 could not be opened: %2").arg(m_device, reason));
    }
}

void SerialComm::close() {
    m_port.close();
    m_received.clear();
}

bool SerialComm::applySettings(const QString& settings) {
    const std::optional<LineSettings> line = parseSettings(settings);
    return line && m_port.setBaudRate(line->baudRate) && m_port.setParity(line->parity) &&
           m_port.setDataBits(line->dataBits) && m_port.setStopBits(line->stopBits);
}

void SerialComm::output(const QString& text) {
    if (!portOpen())
        throw CommError(commerror::PortNotOpen,
                        QStringLiteral("Operation valid only when the port is open"));
    const QByteArray bytes = protocol::toWire(text);
    if (m_port.write(bytes) != bytes.size())
        throw CommError(
            commerror::DeviceError,
            QStringLiteral("Write to %1 failed: %2").arg(m_device, m_port.errorString()));
}

QString SerialComm::input() {
    return protocol::fromWire(m_received.take());
}

void SerialComm::drainOutput(std::chrono::milliseconds limit) {
    // Qt reads while it waits; what arrives now is announced from the event loop afterwards,
    // so that the controller's receive handler never runs inside this call.
    m_waiting = true;
    const QDeadlineTimer deadline(limit);
    while (portOpen() && m_port.bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!m_port.waitForBytesWritten(int(deadline.remainingTime())))
            break;
    }
    m_waiting = false;
    if (m_arrivedWhileWaiting) {
        m_arrivedWhileWaiting = false;
        QMetaObject::invokeMethod(this, &SerialComm::announceArrival, Qt::QueuedConnection);
    }
}

void SerialComm::takeArrivals() {
    if (const qsizetype dropped = m_received.append(m_port.readAll()))
        emit bytesDropped(int(dropped));
    if (m_waiting)
        m_arrivedWhileWaiting = true;
    else
        announceArrival();
}

void SerialComm::announceArrival() {
    if (!portOpen() || !m_received.eventDue())
        return;
    m_commEvent = EventReceive;
    emit onComm();
}

void SerialComm::checkFailure(QSerialPort::SerialPortError error) {
    const bool lost =
        error == QSerialPort::ResourceError ||
        ((error == QSerialPort::ReadError || error == QSerialPort::WriteError) && hungUp());
    if (!lost || !m_port.isOpen())
        return;
    close();
    emit deviceLost();
}

// On a hang-up Qt's read notifier keeps firing with nothing to read; the descriptor itself
// says whether the far end is gone.
bool SerialComm::hungUp() const {
#ifdef Q_OS_UNIX
    pollfd fd{int(m_port.handle()), POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL));
#else
    return false;
#endif
}
