/*
 * Finds frame boundaries in a byte stream that may be cut anywhere. take gathers a head byte by
 * byte, reads the payload's length from it, then counts the payload down, across calls if need be.
 * Once an unmasked head is met, nothing further is examined and each later call answers false.
 */
#include "ClientFrames.h"

#include <algorithm>

namespace {

constexpr quint8 MaskBit = 0x80;
constexpr quint8 LengthBits = 0x7f;

// Two bytes, then the length's 2 or 8 when the first seven bits say 126 or 127, then the mask's 4.
qsizetype headSize(quint8 second) {
    const quint8 length = second & LengthBits;
    // The mask's 4 bytes always count, since take stops at an unmasked head before asking. A
    // second byte of 0xfe gives 2 + 2 + 4 = 8.
    return 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + 4;
}

quint64 payloadSize(const QByteArray& head) {
    const quint8 length = quint8(head[1]) & LengthBits;
    if (length < 126)
        return length;
    const int bytes = length == 126 ? 2 : 8;
    quint64 size = 0;
    for (int i = 0; i < bytes; ++i)
        size = (size << 8) | quint8(head[2 + i]);
    return size;
}

} // namespace

bool ClientFrames::take(QByteArrayView bytes) {
    qsizetype at = 0;
    while (!m_unmasked && at < bytes.size()) {
        if (m_skip > 0) {
            const quint64 passed = std::min<quint64>(m_skip, quint64(bytes.size() - at));
            m_skip -= passed;
            at += qsizetype(passed);
            continue;
        }
        m_head.append(bytes[at++]);
        if (m_head.size() < 2)
            continue;
        if (m_head.size() == 2 && (quint8(m_head[1]) & MaskBit) == 0) {
            m_unmasked = true;
            break;
        }
        if (m_head.size() == headSize(quint8(m_head[1]))) {
            m_skip = payloadSize(m_head);
            m_head.clear();
        }
    }
    return !m_unmasked;
}
