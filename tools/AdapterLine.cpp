#include "AdapterLine.h"

#include <algorithm>

using namespace std::chrono_literals;

AdapterLine::AdapterLine(Writer writer, AdapterOptions options, QObject* parent)
    : QObject(parent), m_writer(std::move(writer)), m_options(options), m_random(options.seed) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &AdapterLine::deliver);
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
    if (m_splitAt > 0 && (m_splitWhich.isEmpty() || reply == m_splitWhich))
        cut = std::exchange(m_splitAt, 0);
    if (cut == 0 && reply.size() > 1 && m_options.splitOneIn > 0 &&
        m_random.bounded(m_options.splitOneIn) == 0)
        cut = 1 + int(m_random.bounded(int(reply.size()) - 1));
    if (cut > 0 && cut < reply.size() && m_rest.isEmpty()) {
        m_gathered += reply.left(cut);
        m_rest = reply.mid(cut);
        ++m_cut;
        arm();
    } else {
        queue(reply);
    }
    if (m_joining > 0 && --m_joining == 0)
        deliver();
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
        emit handedOver(read);
        m_writer(read);
    }
    if (m_rest.isEmpty())
        return;
    m_gathered = std::exchange(m_rest, QByteArray());
    m_timer.start(restDelay());
}

std::chrono::milliseconds AdapterLine::restDelay() const {
    return std::max(m_options.latency, std::chrono::milliseconds(2));
}

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_AdapterLine.cpp"
