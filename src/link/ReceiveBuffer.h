#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The receive side of the serial port component, without the device: received bytes wait
// here until they are read, and a receive event is due once at least RThreshold of them are
// held. The buffer holds Capacity bytes like the component's; what arrives while it is full
// is dropped and counted, so a flooding line costs neither memory nor time.
class ReceiveBuffer {
public:
    static constexpr qsizetype Capacity = 1024;

    // Keeps what fits; returns how many bytes were dropped.
    qsizetype append(QByteArrayView bytes);
    // Everything held; the buffer is empty afterwards.
    QByteArray take();
    void clear() { m_bytes.clear(); }

    // 0 raises no event at all; a changed threshold applies to the next arrival.
    void setThreshold(int threshold) { m_threshold = threshold; }
    int threshold() const { return m_threshold; }
    bool eventDue() const { return m_threshold > 0 && m_bytes.size() >= m_threshold; }

    qsizetype size() const { return m_bytes.size(); }
    // Bytes dropped since the buffer was made.
    qint64 droppedTotal() const { return m_dropped; }

private:
    QByteArray m_bytes;
    int m_threshold = 0;
    qint64 m_dropped = 0;
};
