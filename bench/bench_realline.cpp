// bench_realline: hundreds of moves asked through the wheel's face, as a client asks them, of
// a wheel behind a simulated USB adapter that gathers replies within its latency time, cuts
// one in five in two and loses one in fifty; every fourth move the link probe goes out while
// the wheel turns, so that its answer meets the move's end. Counted against where the wheel
// really is: moves reported done at the wrong slot, moves failed though the wheel arrived, and
// moves that a lost reply made late or failed. Timed: how long after the adapter handed a
// move's end over whole the controller acted on it, which is what the framing may add.
//
//   build/bench/bench_realline [--moves N] [--seed S]

#include "BenchSupport.h"
#include "Pty.h"
#include "ScriptedToolkit.h"
#include "WheelSimulator.h"
#include "control/Controller.h"
#include "link/SerialComm.h"
#include "stack/WheelStack.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <deque>

using namespace std::chrono_literals;
using bench::Clock;

namespace {

struct Options {
    int moves = 300;
    quint32 seed = 1;
};

Options parseOptions(const QStringList& args) {
    Options o;
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--moves")
            o.moves = std::max(1, args[++i].toInt());
        else if (args[i] == u"--seed")
            o.seed = args[++i].toUInt();
    }
    return o;
}

struct Counts {
    int moves = 0;
    int refused = 0;        // moves the wheel was made to refuse
    int refusalsMissed = 0; // of those, reported done, or failed for another reason
    int refusalsLost = 0;   // of those, whose refusal the line lost
    int nameReads = 0;
    int namesWrong = 0; // name reads that ended with other names than the wheel holds
    int doneWrongSlot = 0;
    int failedThoughArrived = 0;
    int failed = 0;
    int late = 0; // took more than the move limit
    int repliesLost = 0;
    int repliesCut = 0;
    std::vector<double> endHandled; // ms from the whole "*" handed over to the controller
    std::vector<double> moveTimes;  // ms from asking to the face's settled report
};

constexpr std::chrono::milliseconds MoveLimit{3000};

// Runs the event loop until the condition holds, checked whenever the wheel's face changes
// and every millisecond besides; false when the limit passed first. (QTest::qWaitFor sleeps
// between its looks, which would be timed as the program's.)
template <typename Condition>
bool waitUntil(FilterWheel& face, Condition condition, std::chrono::milliseconds limit) {
    if (condition())
        return true;
    QEventLoop loop;
    QTimer look;
    look.setInterval(1);
    const auto check = [&] {
        if (condition())
            loop.quit();
    };
    QObject::connect(&look, &QTimer::timeout, &loop, check);
    QObject::connect(&face, &FilterWheel::changed, &loop, check);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    look.start();
    loop.exec();
    return condition();
}

// The names asked for as the panel's Read Filter Data does, and compared with the wheel's.
void readNames(FilterWheel& face, WheelSimulator& wheel, Counts& c) {
    ++c.nameReads;
    const QStringList before = face.state().names;
    if (!face.readNames().ok()) {
        ++c.namesWrong;
        return;
    }
    waitUntil(
        face, [] { return false; }, 300ms);
    QStringList held;
    for (const QString& name : wheel.names())
        held.append(name);
    if (face.state().names != held || before != held)
        ++c.namesWrong;
}

Counts run(std::chrono::milliseconds latency, const Options& o) {
    Counts c;
    Pty pty;
    WheelOptions options;
    options.motionTime = 20ms;
    options.adapter = {latency, 5, 50, o.seed};
    WheelSimulator wheel(pty.masterFd(), options);
    qputenv("VEK_COM1", pty.slavePath().toLocal8Bit());
    ScriptedToolkit scripted;
    WheelStack stack(scripted);
    Controller& controller = stack.controller();
    FilterWheel& face = stack.wheel();
    controller.sequencer().setMoveLimit(MoveLimit);
    controller.formLoad();

    std::deque<Clock::time_point> wholeEnds; // handed over as a read that ends with "*"
    QObject::connect(&wheel.adapter(), &AdapterLine::handedOver, [&](const QByteArray& read) {
        if (read == "*")
            wholeEnds.push_back(Clock::now());
        else if (read.contains('*'))
            wholeEnds.clear(); // merged with another reply: not a whole end alone
    });
    QObject::connect(&wheel.adapter(), &AdapterLine::replyLost, [&](const QByteArray& lost) {
        ++c.repliesLost;
        if (lost.startsWith("ER"))
            ++c.refusalsLost;
    });
    QObject::connect(&controller, &Controller::replyTaken, [&](const Reply& reply) {
        if (reply.frame.kind != protocol::ReplyKind::MoveDone || wholeEnds.empty())
            return;
        c.endHandled.push_back(bench::ms(Clock::now() - wholeEnds.front()));
        wholeEnds.pop_front();
    });

    face.connectWheel();
    if (!waitUntil(
            face, [&] { return face.state().ready(); }, 30s)) {
        std::fprintf(stderr, "the wheel did not connect: %s\n",
                     qPrintable(face.state().connectOutcome.text));
        return c;
    }
    QRandomGenerator random(o.seed);
    for (int i = 0; i < o.moves; ++i) {
        int target = 1 + int(random.bounded(5));
        if (target == wheel.position())
            target = target % 5 + 1;
        const Clock::time_point asked = Clock::now();
        const bool refused = i % 8 == 5;
        if (refused)
            wheel.refuseNextMove();
        if (!face.goTo(target).ok()) {
            ++c.failed;
            continue;
        }
        if (i % 4 == 3)
            QTimer::singleShot(15, &controller, [&] { controller.tmrCheckLinkTimer(); });
        if (!waitUntil(
                face, [&] { return !face.state().moving; }, 30s))
            std::fprintf(stderr, "move %d did not end\n", i);
        const double took = bench::ms(Clock::now() - asked);
        const FilterWheel::Result outcome = face.state().moveOutcome;
        if (i % 10 == 9) // after the move's outcome, which the next report of the slot ends
            readNames(face, wheel, c);
        if (refused) {
            ++c.refused;
            // Refused, and said so, even when the refusal came in pieces; never a done move.
            if (outcome.ok() || !outcome.text.contains(u"ER05")) {
                ++c.refusalsMissed;
                std::fprintf(stderr, "refused move %d reported: %s\n", i,
                             outcome.ok() ? "done" : qPrintable(outcome.text));
            }
            continue;
        }
        ++c.moves;
        const bool ok = outcome.ok();
        if (!ok)
            ++c.failed;
        if (ok && wheel.position() != target)
            ++c.doneWrongSlot;
        if (!ok && wheel.position() == target)
            ++c.failedThoughArrived;
        if (took > double(MoveLimit.count()))
            ++c.late;
        else if (ok)
            c.moveTimes.push_back(took);
    }
    face.disconnectWheel();
    c.repliesCut = wheel.adapter().cut();
    return c;
}

void report(const char* title, const Counts& c) {
    std::printf("%s\n", title);
    std::printf("  moves %d; replies cut %d, lost %d\n", c.moves, c.repliesCut, c.repliesLost);
    std::printf("  done at the wrong slot %d; failed though the wheel arrived %d; failed %d\n",
                c.doneWrongSlot, c.failedThoughArrived, c.failed);
    std::printf("  refused on purpose %d, of which not reported as refused %d (their refusal "
                "lost on the line: %d)\n",
                c.refused, c.refusalsMissed, c.refusalsLost);
    std::printf("  name reads %d, of which with other names than the wheel's %d\n", c.nameReads,
                c.namesWrong);
    std::printf("  late (a lost reply waited out): %d, against %d replies lost\n", c.late,
                c.repliesLost);
    std::printf("  a whole end handed over to handled: %s\n",
                qPrintable(bench::describe(bench::summarize(c.endHandled))));
    std::printf("  a move asked to settled, on time: %s\n",
                qPrintable(bench::describe(bench::summarize(c.moveTimes))));
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const Options o = parseOptions(app.arguments());
    report("latency 1 ms", run(1ms, o));
    report("latency 16 ms", run(16ms, o));
    return 0;
}
