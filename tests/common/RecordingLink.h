#pragma once

#include "link/CommError.h"
#include "link/SerialLink.h"

#include <QMap>
#include <QStringList>

// A serial link without a device: it records every write and delivers text handed to it
// as the port would, one receive event per arrival once the threshold is reached. Port
// numbers can be made to fail as a machine without them would.
class RecordingLink : public SerialLink {
    Q_OBJECT
public:
    explicit RecordingLink(QObject* parent = nullptr) : SerialLink(parent) {}

    void setCommPort(int port) override;
    int commPort() const override { return m_port; }
    void setSettings(const QString& settings) override { m_settings = settings; }
    QString settings() const override { return m_settings; }
    void setOutBufferSize(int size) override { m_outBufferSize = size; }
    int outBufferSize() const override { return m_outBufferSize; }
    void setPortOpen(bool open) override;
    bool portOpen() const override { return m_open; }
    void setRThreshold(int threshold) override { m_threshold = threshold; }
    int rThreshold() const override { return m_threshold; }
    void output(const QString& text) override;
    QString input() override;
    int commEvent() const override { return m_event; }
    void drainOutput(std::chrono::milliseconds) override { ++m_drains; }

    // Text arriving from the wheel.
    void receive(const QString& text);
    // Text arriving with a receive event whatever the threshold: one event that brings a
    // text shorter than the threshold asks for.
    void deliver(const QString& text);
    // An event other than a receive event (a send event, a line error).
    void raiseEvent(int event);
    // Setting or opening this port raises this error.
    void failPort(int port, int number) { m_failing.insert(port, number); }
    void failOpenOnly(int port, int number) { m_failingOpen.insert(port, number); }
    void failWrites(bool fail) { m_failWrites = fail; }
    // The device goes away under the open port, and comes back, as a pulled adapter does.
    void loseDevice();
    void restoreDevice() { m_open = true; }

    QStringList writes() const { return m_writes; }
    QStringList takeWrites();
    int drains() const { return m_drains; }
    int openCount() const { return m_openCount; }

private:
    int m_port = 0;
    QString m_settings;
    int m_outBufferSize = 0;
    bool m_open = false;
    int m_threshold = 0;
    int m_event = 0;
    QString m_buffer;
    QStringList m_writes;
    QMap<int, int> m_failing;
    QMap<int, int> m_failingOpen;
    bool m_failWrites = false;
    int m_drains = 0;
    int m_openCount = 0;
};
