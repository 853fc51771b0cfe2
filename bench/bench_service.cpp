// bench_service: vek-wheeld against a floor, a minimal headless program that opens the same
// serial device and answers one HTTP route (bench/floor/service_floor.cpp). Each pair runs
// both, in turn first, with the wheel simulator on a pseudo-terminal. Measured:
// - the peak resident memory after connecting (the service only) and 1,000 requests;
// - the service's CPU while connected and idle: the position poll running, no client.
//
//   build/bench/bench_service [--pairs N] [--idle-seconds S]

#include "Addresses.h"
#include "AlpacaClient.h"
#include "BenchSupport.h"
#include "Pty.h"
#include "WheelSimulator.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using vektest::freeTcpPort;

// Takes the number after the field name: a line "VmHWM:   51200 kB" gives 51200. Returns -1 when
// the file cannot be opened, as after the process has gone, or when no line starts with the field.
long statusKiB(qint64 pid, const char* field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLong();
    return -1;
}

// User and system time of a process, in seconds.
double cpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The program's name stands in parentheses and may itself hold spaces or parentheses, so
    // counting starts after the last one. Entry 0 is then the state, and entries 11 and 12 are
    // user and system time in clock ticks: 150 and 50 ticks at 100 per second make 2 seconds.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / sysconf(_SC_CLK_TCK);
}

// One running program with its own wheel and client. The destructor's body stops the process
// first; the members then go in reverse order, the simulator before the pseudo-terminal whose
// descriptor it was given.
struct Served {
    QProcess process;
    Pty pty;
    std::unique_ptr<WheelSimulator> wheel;
    std::unique_ptr<AlpacaClient> client;

    bool start(const QString& program) {
        WheelOptions options;
        options.motionTime = 20ms;
        wheel = std::make_unique<WheelSimulator>(pty.masterFd(), options);
        const quint16 port = freeTcpPort();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Both are removed so that the child runs without a display even when the bench is started
        // from a desktop.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        process.setProcessEnvironment(environment);
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, {QStringLiteral("--port"), QStringLiteral("1=") + pty.slavePath(),
                                QStringLiteral("--alpaca"), QString::number(port)});
        client = std::make_unique<AlpacaClient>(port);
        // Starting does not wait for the child, so a program that could not be started shows here,
        // as ten seconds without a 200 answer.
        return QTest::qWaitFor(
            [this] { return client->get(QStringLiteral("position")).status == 200; }, 10000);
    }
    ~Served() {
        process.terminate();
        process.waitForFinished(5000);
    }
};

struct Figures {
    double peakMiB = 0;
    double idleCpuPercent = 0;
};

Figures runOnce(const QString& program, bool service, int idleSeconds) {
    Served served;
    if (!served.start(program)) {
        std::fprintf(stderr, "%s did not serve\n", qPrintable(program));
        std::exit(1);
    }
    Figures figures;
    if (service) {
        served.client->put(QStringLiteral("connect"));
        const bool connected = QTest::qWaitFor(
            [&] {
                return served.client->get(QStringLiteral("connecting")).value() ==
                       QJsonValue(false);
            },
            10000);
        if (!connected) {
            std::fprintf(stderr, "%s did not connect to the wheel\n", qPrintable(program));
            std::exit(1);
        }
    }
    for (int i = 0; i < 1000; ++i)
        served.client->get(QStringLiteral("position"));
    // The high-water mark covers the process's life so far, start-up included. It must be read
    // before served goes out of scope, which stops the process.
    figures.peakMiB = statusKiB(served.process.processId(), "VmHWM:") / 1024.0;
    if (service && idleSeconds > 0) {
        // Only the difference counts, which leaves out start-up and the requests: 0.3 s used over
        // 60 s gives 0.5 % of one core.
        const double before = cpuSeconds(served.process.processId());
        QTest::qWait(idleSeconds * 1000);
        const double used = cpuSeconds(served.process.processId()) - before;
        figures.idleCpuPercent = 100.0 * used / idleSeconds;
    }
    return figures;
}

// Sorts its own copy. An even count gives the upper of the two middle values: of four, the third
// smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto option = [&args](const char* name, int fallback) {
        const qsizetype at = args.indexOf(QLatin1String(name));
        // Index 0 is the program itself and -1 means not given; both fall back, as does an option
        // with no value after it. Zero, negative or unreadable values become 1.
        return at > 0 && at + 1 < args.size() ? std::max(1, args[at + 1].toInt()) : fallback;
    };
    const int pairs = option("--pairs", 5);
    const int idleSeconds = option("--idle-seconds", 60);
    std::vector<double> servicePeak, floorPeak;
    for (int pair = 0; pair < pairs; ++pair) {
        const bool serviceFirst = pair % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            // Pair 0 runs the service, then the floor. In pair 1 serviceFirst is false, so turn 0
            // compares true with false and picks the floor, and turn 1 the service.
            const bool service = (turn == 0) == serviceFirst;
            const Figures f =
                runOnce(QString::fromUtf8(service ? VEK_WHEELD_PATH : VEK_FLOOR_PATH), service, 0);
            (service ? servicePeak : floorPeak).push_back(f.peakMiB);
        }
    }
    const double ratio = median(servicePeak) / median(floorPeak);
    std::printf("peak resident memory after 1000 requests, median of %d pairs:\n"
                "  vek-wheeld %.1f MiB, floor %.1f MiB, ratio %.2f\n",
                pairs, median(servicePeak), median(floorPeak), ratio);
    // A run of its own, since the pairs pass 0 idle seconds and so skip the CPU measurement.
    const Figures idle = runOnce(QStringLiteral(VEK_WHEELD_PATH), true, idleSeconds);
    std::printf("connected and idle for %d s: %.3f %% of a core\n", idleSeconds,
                idle.idleCpuPercent);
    return 0;
}
