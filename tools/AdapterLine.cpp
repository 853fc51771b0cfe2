#include "AdapterLine.h"

#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

namespace {

// Every byte value but those a reply begins with: noise made of them can never be taken for
// the start of one.
QByteArray noiseBytes() {
    static const QByteArray replyStarts = "*!12345ABCDE";
    QByteArray bytes;
    for (int value = 0; value < 256; ++value) {
        if (!replyStarts.contains(char(value)))
            bytes.append(char(value));
    }
    return bytes;
}

} // namespace

AdapterLine::AdapterLine(Writer writer, AdapterOptions options, QObject* parent)
    : QObject(parent), m_writer(std::move(writer)), m_options(options), m_random(options.seed),
      m_lineRandom(options.seed ^ 0x5eedu) {
    for (QTimer* timer : {&m_timer, &m_paceTimer, &m_noiseTimer}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    connect(&m_timer, &QTimer::timeout, this, &AdapterLine::deliver);
    connect(&m_paceTimer, &QTimer::timeout, this, &AdapterLine::paceOut);
    connect(&m_noiseTimer, &QTimer::timeout, this, &AdapterLine::makeNoise);
    armNoise();
}

void AdapterLine::joinNext(int count) {
    m_joining = count;
    m_timer.stop();
}

void AdapterLine::send(const QByteArray& reply) {
    const bool scriptedDrop = !m_dropNext.isEmpty() && reply == m_dropNext;
    if (scriptedDrop || (m_options.dropOneIn > 0 && m_random.bounded(m_options.dropOneIn) == 0)) {
        if (scriptedDrop)
            m_dropNext.clear();
        ++m_dropped;
        emit replyLost(reply);
        return;
    }
    int cut = 0;
    std::chrono::milliseconds restAfter = m_options.splitGap;
    if (m_splitAt > 0 && (m_splitWhich.isEmpty() || reply == m_splitWhich)) {
        cut = std::exchange(m_splitAt, 0);
        if (m_splitRestAfter > 0ms)
            restAfter = m_splitRestAfter;
    }
    if (cut == 0 && reply.size() > 1 && m_options.splitOneIn > 0 &&
        m_random.bounded(m_options.splitOneIn) == 0)
        cut = 1 + int(m_random.bounded(int(reply.size()) - 1));
    if (cut > 0 && cut < reply.size() && m_rest.isEmpty()) {
        m_gathered += reply.left(cut);
        m_rest = reply.mid(cut);
        m_restAfter = restAfter;
        ++m_cut;
        arm();
    } else {
        queue(reply);
    }
    if (m_joining > 0 && --m_joining == 0)
        deliver();
}

void AdapterLine::programWrote(const QByteArray& bytes) {
    if (m_options.echo)
        queue(bytes);
}

void AdapterLine::noise(const QByteArray& bytes) {
    queue(bytes);
    if (m_joining > 0 && --m_joining == 0)
        deliver();
}

// After a cut, everything waits behind the reply's rest.
void AdapterLine::queue(const QByteArray& bytes) {
    if (!m_rest.isEmpty()) {
        m_rest += bytes;
        return;
    }
    m_gathered += bytes;
    arm();
}

void AdapterLine::arm() {
    if (m_joining > 0 || m_timer.isActive())
        return;
    if (m_options.latency == 0ms)
        deliver();
    else
        m_timer.start(m_options.latency);
}

void AdapterLine::deliver() {
    if (!m_gathered.isEmpty()) {
        const QByteArray read = std::exchange(m_gathered, QByteArray());
        if (paced())
            pace(read);
        else
            handOver(read);
    }
    if (m_rest.isEmpty())
        return;
    m_gathered = std::exchange(m_rest, QByteArray());
    m_timer.start(restDelay());
}

std::chrono::milliseconds AdapterLine::restDelay() const {
    if (m_restAfter > 0ms)
        return m_restAfter;
    return std::max(m_options.latency, std::chrono::milliseconds(2));
}

bool AdapterLine::paced() const {
    return m_options.byteTime > 0us || !m_options.batchEvery.isZero() ||
           !m_options.byteGap.isZero();
}

// Each byte arrives one byte time after the one before it, or after it was handed over if
// the line was idle.
void AdapterLine::pace(const QByteArray& read) {
    const Clock::time_point now = Clock::now();
    for (const char byte : read) {
        m_lineFree = std::max(now, m_lineFree) + m_options.byteTime;
        m_paced.push_back({byte, m_lineFree});
    }
    armPace();
}

void AdapterLine::armPace() {
    if (m_paced.empty() || m_paceTimer.isActive())
        return;
    const Clock::time_point now = Clock::now();
    Clock::time_point next = m_paced.front().arrived;
    if (!m_options.byteGap.isZero()) {
        next = std::max(next, m_nextTick);
    } else if (!m_options.batchEvery.isZero()) {
        // The radio's clock ran on while the line was quiet: its next tick may come at any
        // point of an interval.
        if (m_nextTick <= now)
            m_nextTick =
                now + TimeRange{0ms, m_options.batchEvery.draw(m_lineRandom)}.draw(m_lineRandom);
        next = m_nextTick;
    }
    m_paceTimer.start(timeUntil(next));
}

void AdapterLine::paceOut() {
    const Clock::time_point now = Clock::now();
    QByteArray read;
    const bool oneByte = !m_options.byteGap.isZero();
    while (!m_paced.empty() && m_paced.front().arrived <= now && !(oneByte && !read.isEmpty())) {
        read.append(m_paced.front().byte);
        m_paced.pop_front();
    }
    if (oneByte && !read.isEmpty())
        m_nextTick = now + m_options.byteGap.draw(m_lineRandom);
    else if (!m_options.batchEvery.isZero())
        m_nextTick = now + m_options.batchEvery.draw(m_lineRandom);
    if (!read.isEmpty())
        handOver(read);
    armPace();
}

void AdapterLine::handOver(const QByteArray& read) {
    emit handedOver(read);
    m_writer(read);
}

// Noise comes at random moments: the time to the next is drawn as for events that happen
// at a steady rate, each independent of the last.
void AdapterLine::armNoise() {
    if (m_options.noisePerSecond <= 0)
        return;
    const double seconds =
        -std::log(1.0 - m_lineRandom.generateDouble()) / m_options.noisePerSecond;
    m_noiseTimer.start(std::chrono::milliseconds(qint64(std::min(seconds, 3600.0) * 1000)));
}

void AdapterLine::makeNoise() {
    static const QByteArray values = noiseBytes();
    noise(QByteArray(1, values.at(qsizetype(m_lineRandom.bounded(int(values.size()))))));
    armNoise();
}

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_AdapterLine.cpp"
