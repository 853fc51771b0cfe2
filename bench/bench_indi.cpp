// bench_indi: a move asked for over INDI, from the client's write of its newNumberVector to the
// first byte of "WGOTO" at the wheel's end of the line, against the same move asked through
// the wheel's face directly. The real serial component, controller, face, INDI device and
// server, on a pseudo-terminal whose far end a thread plays, with the client in that thread on
// a loopback socket; the two kinds of request take turns.
//
//   build/bench/bench_indi [--samples N]

#include "BenchSupport.h"
#include "Pty.h"
#include "ScriptedToolkit.h"
#include "control/Controller.h"
#include "indi/IndiServer.h"
#include "indi/WheelDevice.h"
#include "link/SerialComm.h"
#include "stack/WheelStack.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using bench::Clock;
using bench::withWheel;

namespace {

const QString Device = QStringLiteral("VEK Solvane");

struct Rig {
    Pty pty;
    ScriptedToolkit toolkit;
    WheelStack stack{toolkit};
    Controller& controller = stack.controller();
    FilterWheel& face = stack.wheel();
    indi::WheelDevice device{face, Device};
    indi::IndiServer server{device};
    bench::Wire wire{pty.masterFd()};

    Rig() {
        qputenv("VEK_COM1", pty.slavePath().toLocal8Bit());
        controller.formLoad();
        server.listen(QHostAddress(QHostAddress::LocalHost), 0, nullptr);
    }
};

// A client on a plain socket, as a thread uses it.
class Client {
public:
    explicit Client(quint16 port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~Client() { ::close(m_fd); }
    bool connected() const { return m_connected; }

    // The time of the write.
    Clock::time_point send(const QByteArray& xml) {
        const Clock::time_point now = Clock::now();
        if (::send(m_fd, xml.constData(), std::size_t(xml.size()), 0) != xml.size())
            std::fprintf(stderr, "the request did not go out whole\n");
        return now;
    }
    void drain() {
        char buffer[4096];
        while (::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
    }

private:
    int m_fd;
    bool m_connected = false;
};

QByteArray moveRequest(int slot) {
    return "<newNumberVector device=\"" + Device.toUtf8() +
           "\" name=\"FILTER_SLOT\"><oneNumber name=\"FILTER_SLOT_VALUE\">" +
           QByteArray::number(slot) + "</oneNumber></newNumberVector>\n";
}

// As the wheel answers a connect: the home move, the position, the names, the identity and
// the poll.
bool connect(Rig& rig) {
    rig.face.connectWheel();
    bool answered = true;
    withWheel([&] {
        answered = rig.wire.await("WHOME ", 2s).has_value();
        rig.wire.write("*");
        answered = answered && rig.wire.await("WFILTR", 2s);
        rig.wire.write("1");
        answered = answered && rig.wire.await("WREAD ", 2s);
        rig.wire.write("CLEAR   RED     GREEN   BLUE    DARK    ");
        answered = answered && rig.wire.await("WIDENT", 2s); // which filter set is in
        rig.wire.write("C");
        answered = answered && rig.wire.await("WFILTR", 2s);
        rig.wire.write("1");
        std::this_thread::sleep_for(50ms);
    });
    return answered && rig.face.state().ready();
}

struct Latencies {
    std::vector<double> indi;
    std::vector<double> face;
};

// In turns, every 40 ms: a request over INDI from the thread, or a goTo on the face from the
// event loop's thread; the thread notes when "WGOTO" reaches the wheel.
Latencies measure(Rig& rig, int samples) {
    Latencies result;
    Client client(rig.server.port());
    if (!client.connected())
        return result;
    withWheel([&] {
        for (int i = 0; i < 2 * samples; ++i) {
            std::this_thread::sleep_for(40ms);
            rig.wire.drain();
            const int slot = 2 + i % 2;
            std::optional<Clock::time_point> asked;
            if (i % 4 < 2) {
                asked = client.send(moveRequest(slot));
            } else {
                Clock::time_point atFace;
                QMetaObject::invokeMethod(
                    &rig.face,
                    [&] {
                        atFace = Clock::now();
                        rig.face.goTo(slot);
                    },
                    Qt::BlockingQueuedConnection);
                asked = atFace;
            }
            const auto arrived = rig.wire.await("WGOTO", 2s);
            if (!arrived)
                break;
            (i % 4 < 2 ? result.indi : result.face).push_back(bench::ms(*arrived - *asked));
            client.drain();
        }
    });
    return result;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    int samples = 200;
    const QStringList args = QCoreApplication::arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--samples"));
        at > 0 && at + 1 < args.size())
        samples = std::max(2, args[at + 1].toInt());
    Rig rig;
    if (!rig.stack.comm().portOpen() || rig.server.port() == 0 || !connect(rig)) {
        std::fprintf(stderr, "the wheel's end of the line or the INDI server did not come up\n");
        return 1;
    }
    const Latencies latencies = measure(rig, samples);
    std::printf("a move asked for -> first byte of \"WGOTO\" at the wheel, %d samples each\n",
                samples);
    std::printf("%-44s %s\n", "over INDI (client's write)",
                qPrintable(bench::describe(bench::summarize(latencies.indi))));
    std::printf("%-44s %s\n", "through the face (goTo)",
                qPrintable(bench::describe(bench::summarize(latencies.face))));
    return 0;
}
