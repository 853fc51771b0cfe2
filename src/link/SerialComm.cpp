#include "SerialComm.h"

#include "CommError.h"
#include "PortDevices.h"
#include "Protocol.h"
#include "Trace.h"
#include "text/Printable.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QStringList>
#include <optional>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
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

// The reason and what to do about it: the devices found and how to map one to the number.
CommError unusablePort(const PortMap& map, int port, const QString& reason) {
    return CommError(commerror::InvalidPort,
                     portdevices::unusablePortText(port, reason, map.settingsPath()));
}

CommError invalidNumber(const PortMap& map, int port) {
    return unusablePort(map, port,
                        QStringLiteral("Port numbers start at 1; %1 names no port.").arg(port));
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
    m_watch.setInterval(WatchInterval);
    connect(&m_port, &QSerialPort::readyRead, this, &SerialComm::takeArrivals);
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialComm::checkFailure);
    connect(&m_watch, &QTimer::timeout, this, &SerialComm::lookForDevice);
}

SerialComm::~SerialComm() {
    m_port.disconnect(this);
    m_port.close();
}

void SerialComm::setCommPort(int port) {
    if (portOpen())
        throw portAlreadyOpen();
    const std::optional<QString> device = m_portMap.devicePath(port);
    if (!device)
        throw invalidNumber(m_portMap, port);
    if (!PortMap::isPresent(*device))
        throw unusablePort(m_portMap, port, portdevices::missingText(port, *device));
    endWatch();
    m_commPort = port;
}

void SerialComm::setSettings(const QString& settings) {
    if (!parseSettings(settings))
        throw CommError(commerror::BadSettings,
                        QStringLiteral("Invalid line settings \"%1\"").arg(printable(settings)));
    if (portOpen() && !applySettings(settings)) {
        const QString reason = m_port.errorString();
        applySettings(m_settings);
        throw CommError(commerror::BadSettings,
                        QStringLiteral("Line settings \"%1\" not supported by %2: %3")
                            .arg(printable(settings), printable(m_device), reason));
    }
    m_settings = settings;
}

void SerialComm::setPortOpen(bool open) {
    endWatch();
    if (open)
        this->open();
    else
        close();
}

void SerialComm::open() {
    if (portOpen())
        throw portAlreadyOpen();
    const std::optional<QString> device = m_portMap.devicePath(m_commPort);
    if (!device)
        throw invalidNumber(m_portMap, m_commPort);
    if (!PortMap::isPresent(*device))
        throw unusablePort(m_portMap, m_commPort, portdevices::missingText(m_commPort, *device));
    if (!openDevice(*device))
        raiseOpenFailure(*device);
    m_opened = deviceidentity::identify(*device);
}

// Opens the device with the line settings in force; the port is closed again when the
// device does not take them.
bool SerialComm::openDevice(const QString& device) {
    m_device = openPath(device);
    m_port.setPortName(m_device);
    if (!m_port.open(QIODevice::ReadWrite))
        return false;
    if (!applySettings(m_settings)) {
        const QString reason = m_port.errorString();
        m_port.close();
        throw CommError(commerror::BadSettings,
                        QStringLiteral("Line settings \"%1\" not supported by %2: %3")
                            .arg(printable(m_settings), printable(m_device), reason));
    }
    m_received.clear();
    releaseExclusiveMode();
    trace::note(QStringLiteral("opened %1 (%2) at %3")
                    .arg(printable(device), printable(m_device), printable(m_settings)));
    return true;
}

// Qt opens a terminal in exclusive mode. A serial device leaves that mode with its last close,
// but a pseudo-terminal (the simulator, a socat link to a wheel elsewhere) keeps it while its
// far end is open: a program that was killed would lock the next one out of it until the far
// end restarts, which a service restarted after a hang cannot wait for. The port's lock file
// still keeps other programs off.
void SerialComm::releaseExclusiveMode() {
#ifdef Q_OS_UNIX
    if (m_device.startsWith(QLatin1String("/dev/pts/")))
        ::ioctl(int(m_port.handle()), TIOCNXCL);
#endif
}

void SerialComm::raiseOpenFailure(const QString& device) {
    const QString reason = m_port.errorString();
    switch (m_port.error()) {
    case QSerialPort::DeviceNotFoundError:
        throw unusablePort(m_portMap, m_commPort, portdevices::missingText(m_commPort, device));
    case QSerialPort::PermissionError:
        if (mayUse(m_device))
            throw CommError(
                commerror::PortBusy,
                QStringLiteral("Port already in use: %1 (%2)").arg(printable(m_device), reason));
        throw unusablePort(m_portMap, m_commPort, portdevices::permissionText(m_commPort, device));
    default:
        throw CommError(
            commerror::DeviceError,
            QStringLiteral("Port %1 could not be opened: %2").arg(printable(m_device), reason));
    }
}

void SerialComm::close() {
    if (m_port.isOpen())
        trace::note(QStringLiteral("closed %1").arg(printable(m_device)));
    m_port.close();
    m_received.clear();
}

bool SerialComm::applySettings(const QString& settings) {
    const std::optional<LineSettings> line = parseSettings(settings);
    return line && m_port.setBaudRate(line->baudRate) && m_port.setParity(line->parity) &&
           m_port.setDataBits(line->dataBits) && m_port.setStopBits(line->stopBits);
}

void SerialComm::output(const QString& text) {
    if (m_lost)
        throw lostError();
    if (m_awaited)
        throw awaitedError();
    if (!portOpen())
        throw CommError(commerror::PortNotOpen,
                        QStringLiteral("Operation valid only when the port is open"));
    const QByteArray bytes = protocol::toWire(text);
    if (m_port.write(bytes) != bytes.size())
        throw CommError(commerror::DeviceError,
                        QStringLiteral("Write to %1 failed: %2")
                            .arg(printable(m_device), m_port.errorString()));
    trace::sent(bytes);
    // To the device now, as a driver takes what is written, rather than on the event loop's
    // next pass; what the device cannot take yet still follows from the loop. A failure found
    // here is handled from the event loop as well, never inside the command that wrote.
    m_writing = true;
    m_port.flush();
    m_writing = false;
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

void SerialComm::readWaiting() {
    if (portOpen())
        receive(m_port.readAll());
}

void SerialComm::receive(const QByteArray& arrived) {
    if (arrived.isEmpty())
        return;
    trace::received(arrived);
    if (const qsizetype dropped = m_received.append(arrived)) {
        trace::note(QStringLiteral("receive buffer full: %1 bytes dropped").arg(dropped));
        emit bytesDropped(int(dropped));
    }
}

void SerialComm::takeArrivals() {
    receive(m_port.readAll());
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
    if (m_writing) {
        QMetaObject::invokeMethod(
            this, [this, error] { checkFailure(error); }, Qt::QueuedConnection);
        return;
    }
    const bool lost =
        error == QSerialPort::ResourceError ||
        ((error == QSerialPort::ReadError || error == QSerialPort::WriteError) && hungUp());
    if (!lost || !m_port.isOpen())
        return;
    trace::note(QStringLiteral("lost %1: %2").arg(printable(m_device), m_port.errorString()));
    close();
    // The path as mapped, not as resolved: a by-id link or symlink may lead elsewhere when
    // the device is back.
    m_watchedDevice = m_portMap.devicePath(m_commPort).value_or(m_device);
    m_lost = true;
    m_strangerSeen = false;
    if (deviceidentity::recognisable(m_opened))
        m_watch.start();
    else
        trace::note(QStringLiteral("%1 is a name the kernel gives to the next device that comes: "
                                   "it is not opened again by itself")
                        .arg(printable(m_watchedDevice)));
    emit deviceLost();
}

void SerialComm::endWatch() {
    m_watch.stop();
    m_lost = false;
    m_awaited = false;
}

bool SerialComm::awaitDevice() {
    const std::optional<QString> device = m_portMap.devicePath(m_commPort);
    if (portOpen() || !device || PortMap::isPresent(*device))
        return false;
    endWatch();
    m_watchedDevice = *device;
    m_awaited = true;
    trace::note(QStringLiteral("waiting for %1 to appear").arg(printable(*device)));
    m_watch.start();
    return true;
}

// One that cannot be opened yet (udev may still be setting its group) is tried again at the
// next look.
bool SerialComm::openWatched() {
    try {
        return openDevice(m_watchedDevice);
    } catch (const CommError& error) {
        trace::note(error.description());
        return false;
    }
}

// The user mapped the port to this path: whatever appears there is the device to open.
void SerialComm::lookForAwaitedDevice() {
    if (!PortMap::isPresent(m_watchedDevice) || !openWatched())
        return;
    m_opened = deviceidentity::identify(m_watchedDevice);
    endWatch();
    emit deviceArrived();
}

// A device that is back is opened if it is the one that went away. Another one is left alone:
// the first look that finds it says so in the traffic log, and the watch goes on, since the
// right one may still come back.
void SerialComm::lookForDevice() {
    if (m_awaited)
        return lookForAwaitedDevice();
    if (!PortMap::isPresent(m_watchedDevice)) {
        m_strangerSeen = false;
        return;
    }
    const DeviceIdentity now = deviceidentity::identify(m_watchedDevice);
    if (!deviceidentity::mayReopen(m_opened, now)) {
        if (!std::exchange(m_strangerSeen, true))
            trace::note(QStringLiteral("%1 is back as another device: not opened")
                            .arg(printable(m_watchedDevice)));
        return;
    }
    if (!openWatched())
        return;
    m_opened = now;
    endWatch();
    emit deviceRestored();
}

QString SerialComm::devicePath() const {
    return m_portMap.devicePath(m_commPort).value_or(QString());
}

QStringList SerialComm::deviceChoices() const {
    return portdevices::choices(m_portMap);
}

// A path from a client is never opened as given: only the name of a serial device of this
// machine that it leads to is kept.
void SerialComm::chooseDevice(int port, const QString& path) {
    if (path.isEmpty()) {
        m_portMap.choose(port, {});
        m_portMap.setSaved(port, {});
        return;
    }
    const std::optional<QString> listed = portdevices::choice(m_portMap, path);
    if (!listed)
        throw CommError(
            commerror::InvalidPort,
            PortMap::isPresent(path)
                ? QStringLiteral("%1 is not a serial device of this machine.").arg(printable(path))
                : portdevices::missingText(port, path));
    m_portMap.choose(port, *listed);
}

QString SerialComm::chosenDevice(int port) const {
    const QString chosen = m_portMap.chosen(port);
    return chosen.isEmpty() ? m_portMap.saved(port) : chosen;
}

std::optional<CommError> SerialComm::deviceProblem() const {
    if (m_awaited)
        return awaitedError();
    if (!m_lost)
        return std::nullopt;
    return lostError(false);
}

bool SerialComm::deviceAwaitsChoice() const {
    return m_lost && !m_awaited && (m_strangerSeen || !deviceidentity::recognisable(m_opened));
}

CommError SerialComm::awaitedError() const {
    return CommError(commerror::InvalidPort,
                     QStringLiteral("%1 does not exist: port %2 opens as soon as it appears.")
                         .arg(printable(m_watchedDevice))
                         .arg(m_commPort));
}

CommError SerialComm::lostError(bool withAdvice) const {
    const QString gone = QStringLiteral("Operation valid only when the port is open: %1 went away")
                             .arg(printable(m_watchedDevice));
    if (m_strangerSeen)
        return CommError(commerror::PortNotOpen,
                         gone + (withAdvice ? QStringLiteral(", and the device there now is "
                                                             "another one. Choose the port again "
                                                             "(Select Comm Port) to use it.")
                                            : QStringLiteral(", and the device there now is "
                                                             "another one, which is not opened "
                                                             "by itself.")));
    if (!deviceidentity::recognisable(m_opened))
        return CommError(commerror::PortNotOpen,
                         gone +
                             QStringLiteral(". Its name is one the kernel gives to whichever "
                                            "device comes next, so it is not opened again "
                                            "by itself") +
                             (withAdvice ? QStringLiteral(": choose the port again (Select "
                                                          "Comm Port).")
                                         : QStringLiteral(".")));
    return CommError(
        commerror::PortNotOpen,
        gone + QStringLiteral(", and port %1 opens again as soon as it is back").arg(m_commPort));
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

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_SerialComm.cpp"
#include "moc_SerialLink.cpp"
