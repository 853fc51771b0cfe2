#pragma once

#include "link/CommError.h"
#include "link/Protocol.h"
#include "link/ReceiveBuffer.h"
#include "link/SerialLink.h"

// The serial port component without a device, for fuzzing: arrivals go through the same
// receive buffer as on a real port (1024 characters, threshold, one event one read), and
// writes are only counted.
class FuzzLink : public SerialLink {
    Q_OBJECT
public:
    static constexpr int PortCount = 4; // ports 1 to 4 exist

    void setCommPort(int port) override {
        if (m_open)
            throw CommError(commerror::PortBusy, QStringLiteral("Port already open"));
        if (port < 1 || port > PortCount)
            throw CommError(commerror::InvalidPort, QStringLiteral("Invalid port number"));
        m_port = port;
    }
    int commPort() const override { return m_port; }
    void setSettings(const QString& settings) override { m_settings = settings; }
    QString settings() const override { return m_settings; }
    void setOutBufferSize(int size) override { m_outBufferSize = size; }
    int outBufferSize() const override { return m_outBufferSize; }
    void setPortOpen(bool open) override {
        if (open && m_open)
            throw CommError(commerror::PortBusy, QStringLiteral("Port already open"));
        m_open = open;
        m_buffer.clear();
    }
    bool portOpen() const override { return m_open; }
    void setRThreshold(int threshold) override { m_buffer.setThreshold(threshold); }
    int rThreshold() const override { return m_buffer.threshold(); }
    void output(const QString& text) override {
        if (!m_open)
            throw CommError(commerror::PortNotOpen,
                            QStringLiteral("Operation valid only when the port is open"));
        m_written += protocol::toWire(text).size();
        if (text.startsWith(u"WGOTO") || text == QLatin1String(protocol::cmdHome))
            ++m_movesSent;
    }
    QString input() override { return protocol::fromWire(m_buffer.take()); }
    int commEvent() const override { return m_event; }
    void drainOutput(std::chrono::milliseconds) override {}

    // Bytes from the wheel, as one arrival; they are lost while the port is closed.
    void arrive(QByteArrayView bytes) {
        if (!m_open)
            return;
        if (!bytes.isEmpty() && (bytes.front() == '*' || bytes.front() == '!'))
            ++m_movesEnded;
        m_buffer.append(bytes);
        if (m_buffer.eventDue()) {
            m_event = EventReceive;
            emit onComm();
        }
    }
    // An event of another kind: a send event or a line error.
    void otherEvent(int event) {
        m_event = event;
        emit onComm();
    }

    qsizetype held() const { return m_buffer.size(); }
    // Moves written that no end has been delivered for: a wheel goes on with them, even after
    // it was told to leave serial mode.
    qint64 movesUnderWay() const { return m_movesSent - m_movesEnded; }
    qint64 written() const { return m_written; }

private:
    int m_port = 0;
    QString m_settings;
    int m_outBufferSize = 0;
    bool m_open = false;
    int m_event = 0;
    ReceiveBuffer m_buffer;
    qint64 m_written = 0;
    qint64 m_movesSent = 0;
    qint64 m_movesEnded = 0;
};
