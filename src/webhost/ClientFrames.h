#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

// The frames a WebSocket client sends, followed through the bytes of its connection as they
// come, in pieces of any size: a client masks every frame it sends, and a server closes the
// connection on the first that is not masked (RFC 6455, section 5.1). Only the frames' heads
// are read; their payloads are passed over unread.
class ClientFrames {
public:
    // False from the first unmasked frame on: its head's second byte is among the bytes.
    bool take(QByteArrayView bytes);
    bool unmasked() const { return m_unmasked; }

private:
    QByteArray m_head;  // the head of the frame under way, while it has not come whole
    quint64 m_skip = 0; // what is left of the frame's payload
    bool m_unmasked = false;
};
