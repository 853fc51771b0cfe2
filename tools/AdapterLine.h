#pragma once

#include <QByteArray>
#include <QObject>
#include <QRandomGenerator>
#include <QTimer>
#include <chrono>
#include <functional>

// How a USB serial adapter hands the wheel's replies to the program. Its chip gathers what
// arrives and sends it over USB when its latency timer runs out (an FTDI chip's is 1 to 16 ms),
// so one read may hold several replies, and a reply that straddles the timer comes in two
// reads. A line with noise on it adds bytes of its own, and a reply may be lost.
struct AdapterOptions {
    // What the wheel says within this time of the first byte goes over in one read; 0 sends
    // each reply the moment it is said.
    std::chrono::milliseconds latency{0};
    // One reply in this many is cut in two at a random place; its rest comes one latency time
    // (at least 2 ms) after its beginning. 0: none.
    int splitOneIn = 0;
    // One reply in this many is lost. 0: none.
    int dropOneIn = 0;
    // Which replies are cut or lost, repeatably.
    quint32 seed = 1;
};

// The adapter between the simulated wheel and the pseudo-terminal: replies go in, reads of
// bytes come out through the writer, in order, as the options and the scripted faults below
// have them.
class AdapterLine : public QObject {
    Q_OBJECT
public:
    using Writer = std::function<void(const QByteArray&)>;

    AdapterLine(Writer writer, AdapterOptions options, QObject* parent = nullptr);

    // A whole reply of the wheel.
    void send(const QByteArray& reply);
    // Bytes that are no reply: noise on the line, as a read of their own unless a reply shares
    // the latency time.
    void noise(const QByteArray& bytes);

    // The next reply (or the next that is exactly `which`) is cut after this many bytes; its
    // rest comes a latency time later.
    void splitNext(int after, const QByteArray& which = {}) {
        m_splitAt = after;
        m_splitWhich = which;
    }
    // The next reply that is exactly this is lost.
    void dropNext(const QByteArray& reply) { m_dropNext = reply; }
    // The next `count` replies (noise counted as one) go over together, in one read, whenever
    // they are said.
    void joinNext(int count);

    int dropped() const { return m_dropped; }
    int cut() const { return m_cut; }

signals:
    // A reply that never reached the program.
    void replyLost(const QByteArray& reply);
    // One read's bytes, as they are written to the line.
    void handedOver(const QByteArray& read);

private:
    void queue(const QByteArray& bytes);
    void arm();
    void deliver();
    std::chrono::milliseconds restDelay() const;

    Writer m_writer;
    AdapterOptions m_options;
    QRandomGenerator m_random;
    QByteArray m_gathered; // goes over when the latency timer runs out
    QByteArray m_rest;     // the rest of a cut reply and all after it: the read after
    QTimer m_timer;
    int m_splitAt = 0;
    QByteArray m_splitWhich;
    QByteArray m_dropNext;
    int m_joining = 0; // replies still to be gathered before the joined read goes over
    int m_dropped = 0;
    int m_cut = 0;
};
