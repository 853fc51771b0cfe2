#pragma once

#include "CommError.h"
#include "DeviceIdentity.h"
#include "PortMap.h"
#include "ReceiveBuffer.h"
#include "SerialLink.h"

#include <QByteArray>
#include <QSerialPort>
#include <QTimer>

// The serial port component over QSerialPort. Received bytes are gathered in a receive
// buffer of 1024 bytes and onComm() is raised from the port's readyRead when the buffer
// reaches RThreshold; bytes that find the buffer full are dropped and reported.
//
// A device that goes away while open (USB adapter pulled, far end of a pseudo-terminal
// closed) closes the port: Qt keeps reporting the hang-up otherwise and the event loop
// spins. The port then counts as closed and deviceLost() is emitted once. About once a
// second the component looks whether the device is back (adapter plugged in again, a by-id
// link re-created, a symlink pointed elsewhere) and then opens it again with the same line
// settings. It opens again only what it recognises as the device that went away: the same
// stable name, or the same USB adapter; a name the kernel gave may by then be another
// program's device, which is never written to. Closing, opening or choosing another port
// ends the watch.
//
// A device that is missing when the port is to be opened (a USB adapter that appears after a
// service started at boot) can be awaited: the component then looks for it once a second as
// well, and opens whatever appears at the mapped path.
class SerialComm : public SerialLink {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds WatchInterval{1000};

    explicit SerialComm(QObject* parent = nullptr);
    ~SerialComm() override;

    void setPortMap(const PortMap& map) { m_portMap = map; }
    const PortMap& portMap() const { return m_portMap; }
    // The device went away and has not been opened again.
    bool deviceLostAndWatched() const { return m_lost; }
    // The port is closed because its device does not exist: watch for it to appear, and open
    // it then (deviceArrived). False, and nothing watched, when the device exists.
    bool awaitDevice();
    bool awaitingDevice() const { return m_awaited; }

    void setCommPort(int port) override;
    int commPort() const override { return m_commPort; }
    void setSettings(const QString& settings) override;
    QString settings() const override { return m_settings; }
    void setOutBufferSize(int size) override { m_outBufferSize = size; }
    int outBufferSize() const override { return m_outBufferSize; }
    void setPortOpen(bool open) override;
    bool portOpen() const override { return m_port.isOpen(); }
    void setRThreshold(int threshold) override { m_received.setThreshold(threshold); }
    int rThreshold() const override { return m_received.threshold(); }

    void output(const QString& text) override;
    QString input() override;
    void readWaiting() override;
    int commEvent() const override { return m_commEvent; }

    void drainOutput(std::chrono::milliseconds limit) override;

    // Received bytes dropped because the receive buffer was full, since the component was made.
    qint64 droppedCount() const { return m_received.droppedTotal(); }

    QString devicePath() const override;
    std::optional<CommError> deviceProblem() const override;
    bool deviceAwaitsChoice() const override;

    QStringList deviceChoices() const override;
    void chooseDevice(int port, const QString& path) override;
    QString chosenDevice(int port) const override;

signals:
    // An arrival found the receive buffer full; this many of its bytes were dropped.
    void bytesDropped(int count);

private:
    void open();
    bool openDevice(const QString& device);
    void releaseExclusiveMode();
    void endWatch();
    void lookForDevice();
    void lookForAwaitedDevice();
    bool openWatched();
    // With the window's advice where the device must be chosen again, or without any.
    CommError lostError(bool withAdvice = true) const;
    CommError awaitedError() const;
    void close();
    [[noreturn]] void raiseOpenFailure(const QString& device);
    bool applySettings(const QString& settings);
    void takeArrivals();
    void receive(const QByteArray& arrived);
    void announceArrival();
    void checkFailure(QSerialPort::SerialPortError error);
    bool hungUp() const;

    QSerialPort m_port;
    PortMap m_portMap;
    QString m_device; // resolved path of the open device
    // Path, as the port map names it, of the device watched for: gone away, or awaited.
    QString m_watchedDevice;
    DeviceIdentity m_opened; // what the open device was when it was opened
    bool m_lost = false;
    bool m_awaited = false;      // the device was missing when the port was to be opened
    bool m_strangerSeen = false; // another device has appeared at the lost device's path
    QTimer m_watch;
    int m_commPort = 1;
    QString m_settings = QStringLiteral("9600,N,8,1");
    int m_outBufferSize = 512;
    int m_commEvent = 0;
    ReceiveBuffer m_received;
    bool m_waiting = false;
    bool m_arrivedWhileWaiting = false;
    bool m_writing = false;
};
