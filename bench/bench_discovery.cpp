// bench_discovery: another process floods the Alpaca server's discovery port with
// "alpacadiscovery1" as fast as it can send, while a second socket of it asks once every
// 100 ms as a client would. Measures the server process's share of a core, the answers the
// flood got per second, how many of the client's questions were answered, and how late a
// 10 ms probe timer of the server's event loop gets.
//
//   build/bench/bench_discovery [--seconds N]

#include "Rig.h"
#include "alpaca/AlpacaServer.h"
#include "alpaca/FilterWheelDevice.h"
#include "webhost/WebHost.h"

#include <QApplication>
#include <QProcess>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using bench::Clock;

namespace {

constexpr char Question[] = "alpacadiscovery1";

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int udpSocket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    return fd;
}

// Every answer waiting on the socket, counted.
long drain(int fd) {
    long count = 0;
    char answer[256];
    while (::recv(fd, answer, sizeof answer, 0) > 0)
        ++count;
    return count;
}

// The other process: floods for the given time, then prints what it sent and got back.
int flood(quint16 port, int seconds) {
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto to = reinterpret_cast<const sockaddr*>(&server);
    const int flooder = udpSocket();
    const int client = udpSocket();
    long sent = 0, answers = 0, asked = 0, answered = 0;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    Clock::time_point nextQuestion = Clock::now();
    while (Clock::now() < end) {
        for (int i = 0; i < 256; ++i)
            sent += ::sendto(flooder, Question, sizeof Question - 1, 0, to, sizeof server) > 0;
        answers += drain(flooder);
        if (Clock::now() >= nextQuestion) {
            answered += drain(client);
            asked += ::sendto(client, Question, sizeof Question - 1, 0, to, sizeof server) > 0;
            nextQuestion += 100ms;
        }
    }
    std::this_thread::sleep_for(300ms); // answers still on their way
    answers += drain(flooder);
    answered += drain(client);
    std::printf("%ld %ld %ld %ld\n", sent, answers, asked, answered);
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc == 4 && std::string_view(argv[1]) == "--flood")
        return flood(quint16(std::atoi(argv[2])), std::atoi(argv[3]));
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--seconds"));
    const int seconds = at > 0 && at + 1 < args.size() ? std::max(1, args[at + 1].toInt()) : 5;

    bench::Rig rig(false);
    FilterWheelDevice device(rig.face);
    WebHost web;
    AlpacaServer server(device, web, QStringLiteral("bench"));
    QString error;
    if (!web.start({QHostAddress(QHostAddress::LocalHost), 0}, &error, 0)) {
        std::fprintf(stderr, "the server did not start: %s\n", qPrintable(error));
        return 1;
    }

    std::vector<double> gaps;
    Clock::time_point last = Clock::now();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        gaps.push_back(bench::ms(now - last));
        last = now;
    });

    QProcess flooder;
    flooder.start(QCoreApplication::applicationFilePath(),
                  {"--flood", QString::number(web.discoveryPort()), QString::number(seconds)});
    if (!flooder.waitForStarted())
        return 1;
    const double cpuBefore = cpuSeconds();
    const Clock::time_point started = Clock::now();
    double wall = 0, cpu = 0;
    probe.start(10ms);
    QTimer::singleShot(std::chrono::seconds(seconds), [&] {
        probe.stop();
        wall = bench::ms(Clock::now() - started) / 1000.0;
        cpu = cpuSeconds() - cpuBefore;
    });
    QEventLoop loop;
    QObject::connect(&flooder, &QProcess::finished, &loop, &QEventLoop::quit);
    loop.exec();

    const QList<QByteArray> counts = flooder.readAllStandardOutput().simplified().split(' ');
    if (counts.size() != 4)
        return 1;
    const double sent = counts[0].toDouble(), answers = counts[1].toDouble();
    std::printf("discovery flood of %d s from another process\n", seconds);
    std::printf("%-34s %.0f /s\n", "datagrams sent", sent / seconds);
    std::printf("%-34s %.1f %% of a core\n", "server process CPU", 100.0 * cpu / wall);
    std::printf("%-34s %.0f /s\n", "answers to the flood", answers / seconds);
    std::printf("%-34s %s of %s\n", "a client's questions answered", counts[3].constData(),
                counts[2].constData());
    std::printf("%-34s %s\n", "10 ms probe, gap between ticks",
                qPrintable(bench::describe(bench::summarize(gaps))));
    return 0;
}
