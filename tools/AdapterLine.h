#pragma once

#include <QByteArray>
#include <QObject>
#include <QRandomGenerator>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>

// How long from now to then, rounded up to whole milliseconds as a timer counts them; 0 for
// a time already past.
inline std::chrono::milliseconds timeUntil(std::chrono::steady_clock::time_point when) {
    const auto left = when - std::chrono::steady_clock::now();
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::ceil<std::chrono::milliseconds>(left));
}

// A time drawn at random between two bounds, both included; equal bounds make it fixed, and
// the zero range is none at all.
struct TimeRange {
    std::chrono::milliseconds least{0};
    std::chrono::milliseconds most{0};

    bool isZero() const { return most <= std::chrono::milliseconds(0); }
    std::chrono::milliseconds draw(QRandomGenerator& random) const {
        if (most <= least)
            return least;
        return least +
               std::chrono::milliseconds(random.bounded(qint64(most.count() - least.count()) + 1));
    }
};

// How a USB serial adapter hands the wheel's replies to the program. Its chip gathers what
// arrives and sends it over USB when its latency timer runs out (an FTDI chip's is 1 to 16 ms),
// so one read may hold several replies, and a reply that straddles the timer comes in two
// reads. A line with noise on it adds bytes of its own, and a reply may be lost. Behind the
// chip there may be a radio link (Bluetooth serial, a serial server over Wi-Fi), which hands
// over what it has only at the ticks of its own clock: late, in batches, never out of order.
struct AdapterOptions {
    // One byte at 19200 baud with a start and a stop bit, the wheel's line speed.
    static constexpr std::chrono::microseconds WheelLineByteTime{521};

    // What the wheel says within this time of the first byte goes over in one read; 0 sends
    // each reply the moment it is said.
    std::chrono::milliseconds latency{0};
    // One reply in this many is cut in two at a random place; its rest comes one latency time
    // (at least 2 ms) after its beginning, or splitGap after it. 0: none.
    int splitOneIn = 0;
    // One reply in this many is lost. 0: none.
    int dropOneIn = 0;
    // Which replies are cut or lost, where noise falls and what it is, repeatably; the wheel's
    // own random delays are drawn from it too.
    quint32 seed = 1;
    // The rest of a cut reply comes this long after its first part; 0: as latency says.
    std::chrono::milliseconds splitGap{0};
    // Every byte the program writes comes back to it, ahead of what the wheel answers to it,
    // as on a half-duplex RS-485 line or a loopback.
    bool echo = false;
    // Random bytes that begin no reply (any value but "*", "!", "1" to "5" and "A" to "E"),
    // this many a second on average, each a read of its own unless a reply shares it. 0: none.
    double noisePerSecond = 0;
    // Each byte takes this long on the line, so a reply arrives a byte at a time; 0: a reply
    // arrives whole the moment the adapter hands it over.
    std::chrono::microseconds byteTime{0};
    // A radio link: what has arrived goes over at the ticks of the radio's clock, which come
    // this far apart (a Bluetooth or Wi-Fi link: 64 to 100 ms). A reply still arriving at a
    // tick comes in two reads a tick apart; with byteTime 0 that never happens. Zero: no radio.
    TimeRange batchEvery{};
    // One byte per read, the reads this far apart (a serial server that forwards each byte as
    // it comes). Zero: off. Takes the place of batchEvery.
    TimeRange byteGap{};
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
    // What the program wrote, as the wheel's side of the line receives it: with echo on, it
    // goes back to the program, never cut or lost.
    void programWrote(const QByteArray& bytes);

    // The next reply (or the next that is exactly `which`) is cut after this many bytes; its
    // rest comes `restAfter` later, or a latency time (at least 2 ms) for 0.
    void splitNext(int after, const QByteArray& which = {},
                   std::chrono::milliseconds restAfter = std::chrono::milliseconds(0)) {
        m_splitAt = after;
        m_splitWhich = which;
        m_splitRestAfter = restAfter;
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
    using Clock = std::chrono::steady_clock;
    struct TimedByte {
        char byte;
        Clock::time_point arrived; // at the radio, or at the end of the line
    };

    void queue(const QByteArray& bytes);
    void arm();
    void deliver();
    std::chrono::milliseconds restDelay() const;
    bool paced() const;
    void pace(const QByteArray& read);
    void armPace();
    void paceOut();
    void handOver(const QByteArray& read);
    void armNoise();
    void makeNoise();

    Writer m_writer;
    AdapterOptions m_options;
    QRandomGenerator m_random; // which replies are cut or lost
    QRandomGenerator
        m_lineRandom;      // the line's own timing and noise, apart so as not to change that
    QByteArray m_gathered; // goes over when the latency timer runs out
    QByteArray m_rest;     // the rest of a cut reply and all after it: the read after
    std::chrono::milliseconds m_restAfter{0};
    QTimer m_timer;
    int m_splitAt = 0;
    QByteArray m_splitWhich;
    std::chrono::milliseconds m_splitRestAfter{0};
    QByteArray m_dropNext;
    int m_joining = 0; // replies still to be gathered before the joined read goes over
    int m_dropped = 0;
    int m_cut = 0;

    std::deque<TimedByte> m_paced; // handed over by the chip, not yet by the line behind it
    Clock::time_point m_lineFree;  // when the line can take the next byte
    Clock::time_point m_nextTick;  // of the radio's clock, or the next byte's read
    QTimer m_paceTimer;
    QTimer m_noiseTimer;
};
