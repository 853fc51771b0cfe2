/*
 * Holds arrived bytes up to a fixed limit until take() empties it; with 1000 held, 100 more lose
 * their last 76.
 */
#include "ReceiveBuffer.h"

#include <algorithm>
#include <utility>

qsizetype ReceiveBuffer::append(QByteArrayView bytes) {
    const qsizetype kept = std::min(bytes.size(), Capacity - m_bytes.size());
    m_bytes.append(bytes.first(kept));
    const qsizetype dropped = bytes.size() - kept;
    m_dropped += dropped;
    return dropped;
}

QByteArray ReceiveBuffer::take() {
    return std::exchange(m_bytes, QByteArray());
}
