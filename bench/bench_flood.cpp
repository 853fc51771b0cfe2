// bench_flood: the wheel's end writes random bytes at full pseudo-terminal speed while the
// program is connected. Measures how late a 10 ms probe timer gets (the program's
// responsiveness), memory during and after, and whether the program is usable afterwards.
//
//   build/bench/bench_flood [--seconds N] [--window]

#include "Rig.h"
#include "WheelSimulator.h"

#include <QApplication>
#include <QRandomGenerator>
#include <atomic>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

using namespace std::chrono_literals;
using bench::Clock;

namespace {

struct Options {
    int seconds = 10;
    bool window = false;
};

// Starts at 1 to skip the program's name. A trailing "--seconds" without a value is ignored, and a
// value that isn't a number converts to 0 and is raised to 1, which also keeps the later division
// by the seconds valid.
Options parseOptions(const QStringList& args) {
    Options o;
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == u"--window")
            o.window = true;
        else if (args[i] == u"--seconds" && i + 1 < args.size())
            o.seconds = std::max(1, args[++i].toInt());
    }
    return o;
}

struct FloodResult {
    qint64 written = 0;
    qint64 heard = 0; // bytes the program sent meanwhile (its polls)
};

// Writes random bytes as fast as the line takes them and reads whatever comes back.
FloodResult flood(int fd, std::chrono::seconds duration) {
    FloodResult result;
    // The fixed seed gives each run the same sequence of random bytes, so runs can be compared.
    QRandomGenerator random(8);
    QByteArray chunk(4096, Qt::Uninitialized);
    const Clock::time_point end = Clock::now() + duration;
    while (Clock::now() < end) {
        // The 10 ms limit brings the loop back to its end time even when the line is neither
        // readable nor writable.
        pollfd p{fd, POLLIN | POLLOUT, 0};
        if (::poll(&p, 1, 10) <= 0)
            continue;
        // Taking the program's output off the line keeps it from piling up there while the flood
        // goes on.
        if (p.revents & POLLIN) {
            char sink[4096];
            const ssize_t n = ::read(fd, sink, sizeof sink);
            if (n > 0)
                result.heard += n;
        }
        if (p.revents & POLLOUT) {
            // Fills the chunk as 1024 words of 4 bytes; its size has to stay a multiple of 4 for
            // the whole of it to be refreshed.
            random.fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
            // A short write is not resumed: the bytes are random, so the next pass sends a fresh
            // chunk and the total counts what was accepted.
            const ssize_t n = ::write(fd, chunk.constData(), std::size_t(chunk.size()));
            if (n > 0)
                result.written += n;
        }
    }
    return result;
}

double mib(long kib) {
    return double(kib) / 1024.0;
}

} // namespace

int main(int argc, char* argv[]) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Options options = parseOptions(QCoreApplication::arguments());
    bench::Rig rig(options.window);
    if (!rig.stack.comm().portOpen()) {
        std::fprintf(stderr, "the pseudo-terminal could not be opened as port 1\n");
        return 1;
    }
    rig.controller.cmdConnectClick();
    // Plays the wheel's answers by hand: "*" to the home command, then "1" to the position
    // question. The closing 50 ms keep the event loop running so that the last reply can be
    // handled before the thread ends it.
    bench::withWheel([&] {
        rig.wire.await("WHOME ", 2s);
        rig.wire.write("*");
        rig.wire.await("WFILTR", 2s);
        rig.wire.write("1");
        std::this_thread::sleep_for(50ms);
    });
    bench::settle(200ms);

    int events = 0;
    qsizetype longestReply = 0;
    // Connected after the handshake, so the counts leave out its replies.
    QObject::connect(&rig.stack.comm(), &SerialLink::onComm, [&] {
        ++events;
        longestReply = std::max(longestReply, rig.controller.state().replyText.size());
    });

    std::vector<double> gaps;
    long peakKiB = 0;
    Clock::time_point last = Clock::now();
    QTimer probe;
    // Qt's default coarse timer may shift ticks by some 5 percent, which would blur the lateness
    // measured here.
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        gaps.push_back(bench::ms(now - last));
        last = now;
        // Every tenth tick, about every 100 ms when ticks are on time, so reading the status file
        // weighs little on the gaps.
        if (gaps.size() % 10 == 0)
            peakKiB = std::max(peakKiB, bench::residentKiB());
    });

    const long beforeKiB = bench::residentKiB();
    FloodResult result;
    // Reset just before the start; otherwise the first gap would include the set-up since last was
    // declared.
    last = Clock::now();
    probe.start(10ms);
    // The flood runs in the wheel's thread while this one serves the probe and the port. The
    // thread is joined before withWheel returns, so result can be read afterwards without a lock.
    bench::withWheel(
        [&] { result = flood(rig.pty.masterFd(), std::chrono::seconds(options.seconds)); });
    probe.stop();
    // Gives the event loop time to work off what is left of the flood; the probe has stopped, so
    // this adds no gaps.
    bench::settle(300ms);
    const long afterKiB = bench::residentKiB();

    std::printf("flood of %d s, %s\n", options.seconds,
                options.window ? "with the main window" : "without a window");
    std::printf("%-36s %.1f MB (%.2f MB/s)\n", "random bytes written", double(result.written) / 1e6,
                double(result.written) / 1e6 / options.seconds);
    std::printf("%-36s %d (longest text %lld characters)\n", "receive events", events,
                qlonglong(longestReply));
    std::printf("%-36s %s   goal: max <= 20 ms\n", "10 ms probe, gap between ticks",
                qPrintable(bench::describe(bench::summarize(gaps))));
    std::printf("%-36s before %.1f  peak %.1f  after %.1f MiB\n", "resident memory", mib(beforeKiB),
                mib(peakKiB), mib(afterKiB));

    // Afterwards the wheel takes over the line: a move must go out and its end be shown.
    WheelSimulator::Options wheelOptions;
    wheelOptions.motionTime = 50ms;
    // Takes over the master descriptor once the flood's thread has ended, so the two don't compete
    // for the program's bytes.
    WheelSimulator wheel(rig.pty.masterFd(), wheelOptions);
    const Clock::time_point asked = Clock::now();
    rig.controller.mnuFilterClick(3);
    // Slots count from 1 and the names from 0, so slot 3 has its name at index 2.
    const QString expected = spaceLetters(rig.controller.state().filterNames[2]);
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        // The wheel must have arrived, the panel must show the name, and the flash timer must have
        // stopped before the move counts as over.
        if (wheel.position() == 3 && rig.controller.panel().displayText == expected &&
            !rig.controller.tmrFlash().isActive())
            loop.quit();
    });
    QTimer::singleShot(5s, &loop, &QEventLoop::quit);
    check.start(1ms);
    loop.exec();
    // Checked again because the loop also ends when the 5 s limit passes.
    const bool usable = wheel.position() == 3 && rig.controller.panel().displayText == expected;
    std::printf("%-36s %s (\"WGOTO3\" to the name shown: %.0f ms)\n", "usable afterwards",
                usable ? "yes" : "NO", bench::ms(Clock::now() - asked));
    // The exit status reflects this last move alone; a gap above the printed goal does not change
    // it.
    return usable ? 0 : 1;
}
