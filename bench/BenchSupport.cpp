/*
 * Supplies the measuring tools the benchmarks share. Samples go by value into summarize, which
 * sorts its own copy, and describe turns the result into one line of text. Memory figures come
 * from the kernel's status text for this process. Wire keeps unread bytes and their arrival times
 * in two parallel containers: readSome fills them, await consumes them up to the end of a match,
 * and drain empties them.
 */
#include "BenchSupport.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <poll.h>
#include <unistd.h>

namespace bench {

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

Summary summarize(std::vector<double> samples) {
    Summary s;
    s.count = samples.size();
    if (samples.empty())
        return s;
    std::sort(samples.begin(), samples.end());
    // Nearest rank: for 50 samples q = 0.99 gives ceil(49.5) = 50, so index 49, the largest. A q
    // of 0 would wrap the unsigned subtraction, and the min then caps the index.
    const auto at = [&](double q) {
        const auto i = std::size_t(std::ceil(q * double(samples.size()))) - 1;
        return samples[std::min(i, samples.size() - 1)];
    };
    // An even count averages the two middle samples: with 4, those at indexes 1 and 2.
    s.median = samples.size() % 2 ? samples[samples.size() / 2]
                                  : (samples[samples.size() / 2 - 1] + samples[samples.size() / 2]) / 2;
    s.p99 = at(0.99);
    s.max = samples.back();
    return s;
}

QString describe(const Summary& s, const char* unit) {
    return QStringLiteral("median %1  p99 %2  max %3 %4 (n=%5)")
        .arg(s.median, 0, 'f', 3)
        .arg(s.p99, 0, 'f', 3)
        .arg(s.max, 0, 'f', 3)
        .arg(QString::fromLatin1(unit))
        .arg(s.count);
}

namespace {
long statusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The rest of the line is padding, a number and a unit, so trimming and taking the first
        // word leaves the number.
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}
} // namespace

long residentKiB() {
    return statusKiB("VmRSS:");
}

long peakResidentKiB() {
    return statusKiB("VmHWM:");
}

Clock::time_point Wire::write(const QByteArray& bytes) {
    std::optional<Clock::time_point> first;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n > 0) {
            if (!first)
                first = Clock::now();
            done += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // No room yet, or interrupted: wait at most 100 ms for room, then try the rest again
            // from done.
            pollfd fd{m_fd, POLLOUT, 0};
            ::poll(&fd, 1, 100);
        } else {
            break;
        }
    }
    return first.value_or(Clock::now());
}

bool Wire::readSome(std::chrono::milliseconds limit) {
    pollfd fd{m_fd, POLLIN, 0};
    if (::poll(&fd, 1, int(limit.count())) <= 0)
        return false;
    char chunk[4096];
    const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
    if (n <= 0)
        return false;
    // One time serves the whole read, so bytes that came in together share it.
    const Clock::time_point now = Clock::now();
    m_pending.append(chunk, n);
    m_arrival.insert(m_arrival.end(), std::size_t(n), now);
    return true;
}

std::optional<Clock::time_point> Wire::await(const QByteArray& what,
                                             std::chrono::milliseconds limit) {
    // Fixed once, so several partial reads share one limit instead of each starting it anew.
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        const qsizetype at = m_pending.indexOf(what);
        if (at >= 0) {
            const Clock::time_point arrived = m_arrival[std::size_t(at)];
            // Whatever came before the match goes too, and both containers lose the same count,
            // which keeps their indexes aligned.
            m_pending.remove(0, at + what.size());
            m_arrival.erase(m_arrival.begin(), m_arrival.begin() + at + what.size());
            return arrived;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !readSome(left))
            return std::nullopt;
    }
}

void Wire::drain() {
    while (readSome(std::chrono::milliseconds(0))) {
    }
    m_pending.clear();
    m_arrival.clear();
}

} // namespace bench
