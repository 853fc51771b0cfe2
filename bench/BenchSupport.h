#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QString>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

// What the benchmarks share: a clock, summaries of samples, the process's memory, and the
// wheel's end of a pseudo-terminal driven from a thread of its own.
namespace bench {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d);

struct Summary {
    std::size_t count = 0;
    double median = 0;
    double p99 = 0;
    double max = 0;
};
Summary summarize(std::vector<double> samples);
// "median 0.012  p99 0.050  max 0.210 ms (n=200)"
QString describe(const Summary& s, const char* unit = "ms");

// Resident and peak resident memory of this process, in KiB.
long residentKiB();
long peakResidentKiB();

// The wheel's end of the line: blocking reads and writes on the master descriptor with a
// deadline, so a thread can play the wheel with timestamps taken at the descriptor.
class Wire {
public:
    explicit Wire(int masterFd) : m_fd(masterFd) {}

    // Writes everything, waiting for room; returns the time the first byte was accepted.
    Clock::time_point write(const QByteArray& bytes);
    // Waits until `what` has arrived (after what earlier calls consumed) and returns the time
    // of the read that brought its first byte; nothing if the limit passed first.
    std::optional<Clock::time_point> await(const QByteArray& what,
                                           std::chrono::milliseconds limit);
    // Discards everything the program has sent so far.
    void drain();

private:
    bool readSome(std::chrono::milliseconds limit);

    int m_fd;
    QByteArray m_pending;
    std::vector<Clock::time_point> m_arrival; // per byte of m_pending
};

// Runs the wheel's part in a thread while this thread runs the event loop.
template <typename Script> void withWheel(Script script) {
    QEventLoop loop;
    std::thread wheel([&] {
        script();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    wheel.join();
}

} // namespace bench
