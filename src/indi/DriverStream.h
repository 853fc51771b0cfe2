#pragma once

#include "ElementReader.h"
#include "WheelDevice.h"

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <deque>
#include <memory>

namespace indi {

// The INDI device as a driver that an INDI server runs: the server's elements come on one
// descriptor (standard input), and what the device says goes out on another (standard
// output), as the protocol's stream of top-level elements. The server is the device's one
// client: it asks for the properties on behalf of its own clients and passes on what comes,
// so whatever one of them sent reaches the driver, and the driver stays for all of them.
//
// Neither side blocks the event loop: input is read as it comes, and output that the server
// has not taken yet waits here. What cannot be read (malformed XML, an element too large) is
// skipped, said to the server in a message and logged in bounds, and reading goes on with
// the next element. Output is bounded: once more than MaxUnsentBytes wait, what the device
// says is dropped until the server takes output again (the element that had gone out in part
// first), and the properties it follows are then sent again as they are (catchUp). The stream ends
// (ended) only when the input closes, which is how a server ends its driver, or when the input
// cannot be read or the output written (the server is gone).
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
    void skip();
    void send(const QByteArray& xml);
    void overflow();
    void flush();
    void writable();
    void catchUp();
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
    std::deque<QByteArray> m_unsent; // whole elements, as they were said
    qsizetype m_writtenOfFirst = 0;  // the first may have gone out in part
    qint64 m_unsentBytes = 0;
    bool m_dropping = false; // over the bound: what is said is counted, not kept
    qint64 m_dropped = 0;
    bool m_ended = false;
};

} // namespace indi
