// bench_timing: the program's timers and reaction times on the line, measured at the wheel's
// end of a pseudo-terminal against the real serial component and controller.
//
//   build/bench/bench_timing [--samples N] [--window]
//
// --window also shows the main window (offscreen unless QT_QPA_PLATFORM says otherwise), so
// that reply handling includes mirroring the panel into the widgets. The last two rows run
// the same exchanges through a pseudo-terminal without the program: what the machine itself
// adds, the floor under the figures above.

#include "Rig.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <thread>
#include <time.h>
#include <unistd.h>

using namespace std::chrono_literals;
using bench::Clock;
using bench::Rig;
using bench::settle;
using bench::withWheel;

namespace {

struct Options {
    int samples = 200;
    bool window = false;
};

Options parseOptions(const QStringList& args) {
    Options o;
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == u"--window")
            o.window = true;
        else if (args[i] == u"--samples" && i + 1 < args.size())
            o.samples = std::max(2, args[++i].toInt());
    }
    return o;
}

// Times handed from one thread to the other in order.
class TimeQueue {
public:
    void push(Clock::time_point t) {
        std::lock_guard lock(m_mutex);
        m_times.push_back(t);
    }
    std::optional<Clock::time_point> pop() {
        std::lock_guard lock(m_mutex);
        if (m_times.empty())
            return std::nullopt;
        const Clock::time_point t = m_times.front();
        m_times.pop_front();
        return t;
    }

private:
    std::mutex m_mutex;
    std::deque<Clock::time_point> m_times;
};

void print(const char* what, const bench::Summary& s, const char* goal) {
    std::printf("%-44s %s   goal: %s\n", what, qPrintable(bench::describe(s)), goal);
}

// "*" ends a move and arms the poll: "WFILTR" is due 250 ms after the reply.
bench::Summary replyToPoll(Rig& rig, int samples) {
    std::vector<double> errors;
    withWheel([&] {
        for (int i = 0; i < samples; ++i) {
            rig.wire.drain();
            const Clock::time_point sent = rig.wire.write("*");
            const auto poll = rig.wire.await("WFILTR", 2s);
            if (!poll)
                break;
            errors.push_back(std::abs(bench::ms(*poll - sent) - 250.0));
            std::this_thread::sleep_for(5ms);
        }
    });
    return bench::summarize(errors);
}

// A move with no answer keeps flashing; every tick writes the display once.
bench::Summary flashHalfPeriod(Rig& rig, int samples) {
    std::vector<Clock::time_point> ticks;
    const auto tick = QObject::connect(&rig.controller.tmrFlash(), &IntervalTimer::timeout,
                                       [&] { ticks.push_back(Clock::now()); });
    QEventLoop loop;
    const auto enough = QObject::connect(&rig.controller.tmrFlash(), &IntervalTimer::timeout, [&] {
        if (int(ticks.size()) > samples)
            loop.quit();
    });
    rig.controller.cmdNextClick();
    loop.exec();
    QObject::disconnect(tick);
    QObject::disconnect(enough);
    std::vector<double> errors;
    for (std::size_t i = 1; i < ticks.size(); ++i)
        errors.push_back(std::abs(bench::ms(ticks[i] - ticks[i - 1]) - 350.0));
    withWheel([&] {
        rig.wire.write("*"); // ends the flash
        rig.wire.await("WFILTR", 2s);
        rig.wire.write("1");
        std::this_thread::sleep_for(20ms);
        rig.wire.drain();
    });
    return bench::summarize(errors);
}

// NEXT, and the first byte of "WGOTO" arriving at the wheel.
bench::Summary intentToByte(Rig& rig, int samples) {
    TimeQueue intents;
    std::vector<double> latencies;
    QTimer clicker;
    clicker.setTimerType(Qt::PreciseTimer);
    int clicks = 0;
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        if (++clicks >= samples)
            clicker.stop();
        intents.push(Clock::now());
        rig.controller.cmdNextClick();
    });
    clicker.start(40ms);
    withWheel([&] {
        for (int i = 0; i < samples; ++i) {
            const auto arrived = rig.wire.await("WGOTO", 2s);
            const auto intent = intents.pop();
            if (!arrived || !intent)
                break;
            latencies.push_back(bench::ms(*arrived - *intent));
        }
        rig.wire.write("*");
        rig.wire.await("WFILTR", 2s);
        rig.wire.write("1");
        std::this_thread::sleep_for(20ms);
        rig.wire.drain();
    });
    return bench::summarize(latencies);
}

struct DisplayResult {
    bench::Summary latency;
    double refreshesPerReply = 0;
};

// A position reply, and the moment its receive event has been handled with the filter's
// name on the display (the window, when there is one, has mirrored the panel by then).
DisplayResult replyToDisplay(Rig& rig, int samples) {
    TimeQueue replies;
    std::vector<double> latencies;
    int refreshes = 0;
    int missed = 0;
    const auto counted =
        QObject::connect(&rig.controller, &Controller::panelChanged, [&] { ++refreshes; });
    // Connected after the controller: runs as soon as the controller's handler returns.
    const auto handled = QObject::connect(&rig.stack.comm(), &SerialLink::onComm, [&] {
        const Clock::time_point now = Clock::now();
        const auto sent = replies.pop();
        if (!sent)
            return;
        const int n = rig.controller.state().filterNumber;
        if (rig.controller.panel().displayText !=
            spaceLetters(rig.controller.state().filterNames[n - 1]))
            ++missed;
        latencies.push_back(bench::ms(now - *sent));
    });
    withWheel([&] {
        for (int i = 0; i < samples; ++i) {
            replies.push(Clock::now());
            rig.wire.write(i % 2 ? "2" : "4");
            std::this_thread::sleep_for(15ms);
        }
    });
    settle(50ms);
    QObject::disconnect(counted);
    QObject::disconnect(handled);
    if (missed)
        std::printf("warning: %d replies handled without the name on the display\n", missed);
    return {bench::summarize(latencies), double(refreshes) / samples};
}

// One hop through the line without the program, from the program's end to the wheel's, at
// the pace of the key intents: the floor under intent -> first command byte.
bench::Summary bareHop(int samples) {
    Pty pty;
    const int programEnd = ::open(pty.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (!pty.isOpen() || programEnd < 0)
        return bench::summarize({});
    bench::Wire wheelEnd(pty.masterFd());
    TimeQueue sent;
    std::vector<double> hops;
    std::thread wheel([&] {
        for (int i = 0; i < samples; ++i) {
            const auto arrived = wheelEnd.await("WGOTO", 2s);
            const auto written = sent.pop();
            if (!arrived || !written)
                break;
            hops.push_back(bench::ms(*arrived - *written));
        }
    });
    for (int i = 0; i < samples; ++i) {
        std::this_thread::sleep_for(40ms);
        sent.push(Clock::now());
        if (::write(programEnd, "WGOTO2", 6) != 6)
            break;
    }
    wheel.join();
    ::close(programEnd);
    return bench::summarize(hops);
}

// The poll's exchange without the program: a bare thread at the program's end of a
// pseudo-terminal that reads the reply, sleeps to 250 ms after it and writes "WFILTR". Both
// cross the line twice after the same idle time, so this is the floor that the machine puts
// under the poll's figures.
bench::Summary bareExchange(int samples) {
    Pty pty;
    const int programEnd = ::open(pty.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (!pty.isOpen() || programEnd < 0)
        return bench::summarize({});
    std::thread program([&] {
        char reply[16];
        for (int i = 0; i < samples; ++i) {
            pollfd fd{programEnd, POLLIN, 0};
            if (::poll(&fd, 1, 2000) <= 0 || ::read(programEnd, reply, sizeof reply) <= 0)
                break;
            timespec due{};
            clock_gettime(CLOCK_MONOTONIC, &due);
            due.tv_nsec += 250000000;
            due.tv_sec += due.tv_nsec / 1000000000;
            due.tv_nsec %= 1000000000;
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
            if (::write(programEnd, "WFILTR", 6) != 6)
                break;
        }
    });
    bench::Wire wheel(pty.masterFd());
    std::vector<double> errors;
    for (int i = 0; i < samples; ++i) {
        const Clock::time_point sent = wheel.write("*");
        const auto poll = wheel.await("WFILTR", 2s);
        if (!poll)
            break;
        errors.push_back(std::abs(bench::ms(*poll - sent) - 250.0));
        std::this_thread::sleep_for(5ms);
    }
    program.join();
    ::close(programEnd);
    return bench::summarize(errors);
}

} // namespace

int main(int argc, char* argv[]) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Options options = parseOptions(QCoreApplication::arguments());
    Rig rig(options.window);
    if (!rig.stack.comm().portOpen()) {
        std::fprintf(stderr, "the pseudo-terminal could not be opened as port 1\n");
        return 1;
    }
    std::printf("timers and reactions, %d samples each, %s\n", options.samples,
                options.window ? "with the main window" : "without a window");
    // The first reply makes the controller count as connected, as after CONNECT, without the
    // watchdog (whose own "WFILTR" would cross the measurements).
    withWheel([&] {
        rig.wire.write("!");
        std::this_thread::sleep_for(50ms);
    });

    print("reply -> \"WFILTR\", |error| vs 250 ms", replyToPoll(rig, options.samples),
          "p99 <= 1 ms");
    print("flash half-period, |error| vs 350 ms", flashHalfPeriod(rig, options.samples),
          "p99 <= 1 ms");
    print("key intent -> first command byte", intentToByte(rig, options.samples), "< 0.5 ms");
    const DisplayResult display = replyToDisplay(rig, options.samples);
    print("reply -> display updated", display.latency, "-");
    std::printf("%-44s %.2f\n", "panel refreshes per reply", display.refreshesPerReply);
    print("floor: the poll's exchange, no program", bareExchange(options.samples), "-");
    print("floor: one line hop, no program", bareHop(options.samples), "-");
    return 0;
}
