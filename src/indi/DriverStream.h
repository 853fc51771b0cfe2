#pragma once

#include "ElementReader.h"
#include "WheelDevice.h"

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace indi {

// The INDI device as a driver that an INDI server runs: the server's elements come on one
// descriptor (standard input), and what the device says goes out on another (standard
// output), as the protocol's stream of top-level elements. The server is the device's one
// client: it asks for the properties on behalf of its own clients and passes on what comes.
//
// Neither side blocks the event loop: input is read as it comes, and output that the server
// has not taken yet waits here, at most MaxUnsentBytes of it. The stream ends (ended) when the
// input closes, which is how a server ends its driver; when the input is no stream of elements
// (malformed, an element too large), since nothing after it could be read; and when the
// server stops taking the output or its end is gone.
class DriverStream : public QObject {
    Q_OBJECT
public:
    static constexpr int StandardInput = 0;
    static constexpr int StandardOutput = 1;
    static constexpr qint64 MaxUnsentBytes = 1024 * 1024;

    DriverStream(WheelDevice& device, int input, int output, QObject* parent = nullptr);
    ~DriverStream() override;

    // False, with the reason, when the descriptors cannot be used.
    bool start(QString* error);

signals:
    // Once; why is empty when the input closed, and says what went wrong otherwise.
    void ended(const QString& why);

private:
    void receive();
    void take(const Element& element);
    void send(const QByteArray& xml);
    void flush();
    void end(const QString& why);

    WheelDevice& m_device;
    int m_input;
    int m_output;
    int m_inputFlags = -1; // as they were, given back at the end: a terminal is shared
    int m_outputFlags = -1;
    std::unique_ptr<QSocketNotifier> m_readable;
    std::unique_ptr<QSocketNotifier> m_writable;
    ElementReader m_reader;
    Interest m_interest;
    QByteArray m_unsent;
    bool m_ended = false;
};

} // namespace indi
