// bench_startup: the program against a floor, a minimal Qt Widgets + SerialPort program built
// in the same tree. Each pair runs both, in turn first, under the same display (an X server
// when DISPLAY is set, else offscreen), with port 1 on a pseudo-terminal. Measured: the time
// from exec to the first window exposed and painted, and the peak resident memory of the run.
//
//   xvfb-run -a build/bench/bench_startup [--pairs N] [--settle MS]

#include "BenchSupport.h"
#include "Pty.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Run {
    double shownMs = 0;
    double peakMiB = 0;
};

// Must be the clock the child reports in, since runOnce subtracts one from the other.
// CLOCK_MONOTONIC is shared by the processes of a machine and does not jump when the wall time is
// set.
qint64 monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Inherited LD_PRELOAD and VEK_ entries are dropped first, so that the caller's values do not
// stand beside the four set below.
std::vector<QByteArray> environment(int shownFd, int settleMs, const QString& device) {
    std::vector<QByteArray> env;
    for (char** e = environ; *e; ++e) {
        const QByteArray entry(*e);
        if (!entry.startsWith("LD_PRELOAD=") && !entry.startsWith("VEK_"))
            env.push_back(entry);
    }
    env.push_back("LD_PRELOAD=" VEK_PROBE_PATH);
    env.push_back("VEK_SHOWN_FD=" + QByteArray::number(shownFd));
    env.push_back("VEK_SHOWN_SETTLE_MS=" + QByteArray::number(settleMs));
    env.push_back("VEK_COM1=" + device.toLocal8Bit());
    return env;
}

std::optional<Run> runOnce(const char* path, int settleMs, const QString& device) {
    int shown[2];
    if (pipe(shown) != 0)
        return std::nullopt;
    // Owns the bytes that envp points into, so it must stay alive and unchanged until posix_spawn
    // returns.
    std::vector<QByteArray> env = environment(shown[1], settleMs, device);
    std::vector<char*> envp;
    for (QByteArray& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(path), nullptr};

    const qint64 start = monotonicNs();
    pid_t pid = 0;
    // With no file actions the child inherits the pipe's write end under the number given in
    // VEK_SHOWN_FD. The parent closes its own copy right after; if that stayed open, a child that
    // ended without reporting would never give an end of file.
    const int spawned = posix_spawn(&pid, path, nullptr, nullptr, argv, envp.data());
    ::close(shown[1]);
    if (spawned != 0) {
        ::close(shown[0]);
        return std::nullopt;
    }
    QByteArray line;
    pollfd p{shown[0], POLLIN, 0};
    // The 20 seconds count anew for each wait. A timeout, an error or an end of file leaves the
    // line without its newline, which marks the run as failed below.
    while (!line.contains('\n') && ::poll(&p, 1, 20000) > 0) {
        char buffer[64];
        const ssize_t n = ::read(shown[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        line.append(buffer, n);
    }
    ::close(shown[0]);
    // A child that has not reported may still be running, and wait4 would block until it ended.
    if (!line.contains('\n'))
        ::kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    // Reaps the child on success and failure alike, and gives the usage of this run;
    // RUSAGE_CHILDREN would give the largest peak of all runs so far.
    wait4(pid, &status, 0, &usage);
    if (!line.contains('\n'))
        return std::nullopt;
    // Nanoseconds become milliseconds and KiB become MiB: a report 182000000 ns after the start
    // gives 182 ms, and a peak of 51200 KiB gives 50 MiB.
    return Run{double(line.trimmed().toLongLong() - start) / 1e6, double(usage.ru_maxrss) / 1024.0};
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    int pairs = 20;
    int settleMs = 300;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--pairs")
            pairs = std::max(1, args[++i].toInt());
        else if (args[i] == u"--settle")
            settleMs = std::max(0, args[++i].toInt());
    }
    // Set in this process because environment() copies its variables to both programs. A platform
    // chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QByteArray platform = qEnvironmentVariableIsSet("QT_QPA_PLATFORM")
                                    ? qgetenv("QT_QPA_PLATFORM")
                                    : "xcb on " + qgetenv("DISPLAY");
    Pty pty;
    if (!pty.isOpen()) {
        std::fprintf(stderr, "no pseudo-terminal: %s\n", qPrintable(pty.errorString()));
        return 1;
    }

    // One unmeasured run of each first, so that both find the same warm caches.
    runOnce(VEK_FLOOR_PATH, settleMs, pty.slavePath());
    runOnce(VEK_PROGRAM_PATH, settleMs, pty.slavePath());

    std::vector<double> programMs, floorMs, programMiB, floorMiB, timeRatios, memoryRatios;
    for (int i = 0; i < pairs; ++i) {
        std::optional<Run> program, floor;
        if (i % 2) {
            floor = runOnce(VEK_FLOOR_PATH, settleMs, pty.slavePath());
            program = runOnce(VEK_PROGRAM_PATH, settleMs, pty.slavePath());
        } else {
            program = runOnce(VEK_PROGRAM_PATH, settleMs, pty.slavePath());
            floor = runOnce(VEK_FLOOR_PATH, settleMs, pty.slavePath());
        }
        if (!program || !floor) {
            std::fprintf(stderr, "pair %d: a run did not show a window\n", i + 1);
            return 1;
        }
        programMs.push_back(program->shownMs);
        floorMs.push_back(floor->shownMs);
        programMiB.push_back(program->peakMiB);
        floorMiB.push_back(floor->peakMiB);
        // Ratios are taken within each pair, so their median need not equal the quotient of the
        // printed medians: times of 100, 200, 300 against 100, 100, 400 give ratios 1, 2 and 0.75
        // with median 1, though the medians are 200 and 100.
        timeRatios.push_back(program->shownMs / floor->shownMs);
        memoryRatios.push_back(program->peakMiB / floor->peakMiB);
    }

    const auto median = [](const std::vector<double>& v) { return bench::summarize(v).median; };
    std::printf("start-up against the floor, %d pairs, %s\n", pairs, platform.constData());
    std::printf("%-28s program %7.1f   floor %7.1f   ratio %.2f   goal <= 1.00\n",
                "exec -> window shown, ms", median(programMs), median(floorMs),
                median(timeRatios));
    std::printf("%-28s program %7.1f   floor %7.1f   ratio %.2f   goal <= 1.05\n",
                "peak memory, MiB", median(programMiB), median(floorMiB), median(memoryRatios));
    // The goals are only printed: the exit status is 0 whether or not they are met.
    return 0;
}
