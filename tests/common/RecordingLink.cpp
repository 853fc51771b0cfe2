/*
 * Plays the serial port in memory: writes collect in a list, incoming text gathers in a buffer
 * until input() empties it, and onComm tells the listener when to read.
 */
#include "RecordingLink.h"

void RecordingLink::setCommPort(int port) {
    // Thrown before the assignment, so a refused port leaves the earlier one selected.
    if (m_failing.contains(port))
        throw CommError(m_failing.value(port), QStringLiteral("port refused"));
    m_port = port;
}

void RecordingLink::setPortOpen(bool open) {
    if (open && m_failingOpen.contains(m_port))
        throw CommError(m_failingOpen.value(m_port), QStringLiteral("open refused"));
    if (open)
        ++m_openCount;
    m_open = open;
}

void RecordingLink::output(const QString& text) {
    if (!m_open)
        throw CommError(commerror::PortNotOpen, QStringLiteral("port not open"));
    if (m_failWrites)
        throw CommError(commerror::DeviceError, QStringLiteral("write failed"));
    m_writes.append(text);
}

void RecordingLink::loseDevice() {
    m_open = false;
    emit deviceLost();
}

QString RecordingLink::input() {
    const QString text = m_buffer;
    m_buffer.clear();
    return text;
}

void RecordingLink::receive(const QString& text) {
    m_buffer += text;
    // At threshold 3, "ab" waits silently and "c" raises the event; unread text makes each later
    // arrival raise it again. Threshold 0 raises none.
    if (m_threshold > 0 && m_buffer.size() >= m_threshold)
        raiseEvent(EventReceive);
}

void RecordingLink::deliver(const QString& text) {
    m_buffer += text;
    raiseEvent(EventReceive);
}

void RecordingLink::raiseEvent(int event) {
    // Set before the signal, so a slot reading commEvent() sees this event.
    m_event = event;
    emit onComm();
}

QStringList RecordingLink::takeWrites() {
    QStringList taken = m_writes;
    m_writes.clear();
    return taken;
}

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_RecordingLink.cpp"
