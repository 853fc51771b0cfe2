// bench_panel: the live panel in vek-wheeld as users run it, with the wheel simulator on a
// pseudo-terminal in this process and WebSocket clients standing in for browsers.
// - Latency: from the simulator's write of the reply that reports the wheel's slot after a
//   move (its digit, the answer to the program's position question) into the pseudo-terminal,
//   to a client's receipt of the state that shows the wheel settled at that slot; with one
//   client, and to the last of 16. Both ends are timed on this process's clock, and waited
//   for in its event loop, never by sleeping.
// - Memory: vek-wheeld's resident memory (VmRSS), connected and with the panel served, with no
//   panel open, with 16 open and updated by moves, and once they have closed.
//
//   build-release/bench/bench_panel [--moves N]

#include "Addresses.h"
#include "AlpacaClient.h"
#include "BenchSupport.h"
#include "Pty.h"
#include "WheelSimulator.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <cstdio>
#include <memory>

using namespace std::chrono_literals;
using bench::Clock;

namespace {

constexpr int Panels = 16;

using vektest::freeTcpPort;

long residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// The event loop runs meanwhile: the time itself is what is waited for.
void idle(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

// The median of a few looks over a second, the service idle meanwhile.
long settledResidentKiB(qint64 pid) {
    std::vector<long> looks;
    for (int i = 0; i < 5; ++i) {
        idle(200ms);
        looks.push_back(residentKiB(pid));
    }
    std::sort(looks.begin(), looks.end());
    return looks[looks.size() / 2];
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench_panel: %s\n", what);
    std::exit(1);
}

// A browser's page: the time each state message arrived, and the last state.
struct Browser {
    QWebSocket socket;
    QJsonObject state;
    Clock::time_point arrived;
    int states = 0;
    std::function<void()> heard; // after each state

    explicit Browser(quint16 port) {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            const Clock::time_point now = Clock::now();
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            if (message.value(QStringLiteral("type")) != QLatin1String("state"))
                return;
            state = message;
            arrived = now;
            ++states;
            if (heard)
                heard();
        });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/panel/socket").arg(port)));
    }
    bool settledAt(int slot) const {
        return state.value(QStringLiteral("slot")).toInt() == slot &&
               !state.value(QStringLiteral("moving")).toBool() &&
               !state.value(QStringLiteral("connecting")).toBool();
    }
};

using Browsers = std::vector<std::unique_ptr<Browser>>;

// Runs the event loop until every browser satisfies done, or the limit passes.
bool runUntil(Browsers& browsers, const std::function<bool(const Browser&)>& done,
              std::chrono::milliseconds limit) {
    const auto all = [&] {
        return std::all_of(browsers.begin(), browsers.end(),
                           [&](const auto& b) { return done(*b); });
    };
    if (all())
        return true;
    QEventLoop loop;
    for (auto& b : browsers)
        b->heard = [&] {
            if (all())
                loop.quit();
        };
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
    for (auto& b : browsers)
        b->heard = nullptr;
    return all();
}

struct Service {
    QTemporaryDir dir;
    Pty pty;
    std::unique_ptr<WheelSimulator> wheel;
    QProcess process;
    quint16 port = freeTcpPort();
    std::unique_ptr<AlpacaClient> alpaca;
    Clock::time_point positionWritten; // the last read that held a position digit

    Service() {
        WheelOptions options;
        options.motionTime = 20ms;
        wheel = std::make_unique<WheelSimulator>(pty.masterFd(), options);
        QObject::connect(&wheel->adapter(), &AdapterLine::handedOver,
                         [this](const QByteArray& read) {
                             const Clock::time_point now = Clock::now();
                             if (std::any_of(read.begin(), read.end(),
                                             [](char c) { return c >= '1' && c <= '5'; }))
                                 positionWritten = now;
                         });
        const QString settings = dir.filePath(QStringLiteral("bench.ini"));
        QFile file(settings);
        if (!file.open(QIODevice::WriteOnly))
            fail("cannot write the settings file");
        file.write("[ports]\n1=" + pty.slavePath().toLocal8Bit() +
                   "\n[alpaca]\nlisten=127.0.0.1:" + QByteArray::number(port) + "\n");
        file.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("VEK_COM1"));
        process.setProcessEnvironment(environment);
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(QStringLiteral(VEK_WHEELD_PATH), {QStringLiteral("--config"), settings});
        alpaca = std::make_unique<AlpacaClient>(port);
        if (!QTest::qWaitFor(
                [this] { return alpaca->get(QStringLiteral("position")).status == 200; }, 10000))
            fail("vek-wheeld did not serve");
    }
    ~Service() {
        process.terminate();
        process.waitForFinished(5000);
    }

    void connectOverAlpaca() {
        alpaca->put(QStringLiteral("connect"));
        if (!QTest::qWaitFor(
                [this] {
                    return alpaca->get(QStringLiteral("connecting")).value() == QJsonValue(false);
                },
                10000))
            fail("the wheel did not connect");
    }
    void moveOverAlpaca(int slot) {
        alpaca->put(QStringLiteral("position"), "Position=" + QByteArray::number(slot - 1));
        if (!QTest::qWaitFor(
                [&] {
                    return alpaca->get(QStringLiteral("position")).value() == QJsonValue(slot - 1);
                },
                10000))
            fail("a move over Alpaca did not end");
    }
};

// Each move asked with NEXT from the first browser: the time from the position's reply on the
// wire to each browser's state that shows the slot; the sample is the last browser's.
std::vector<double> latencies(Service& service, Browsers& browsers, int moves) {
    std::vector<double> samples;
    int slot = browsers.front()->state.value(QStringLiteral("slot")).toInt();
    for (int i = 0; i < moves; ++i) {
        slot = slot % 5 + 1;
        browsers.front()->socket.sendTextMessage(QStringLiteral("{\"intent\":\"next\"}"));
        if (!runUntil(
                browsers, [slot](const Browser& b) { return b.settledAt(slot); }, 5000ms))
            fail("a move was not shown");
        Clock::time_point last = browsers.front()->arrived;
        for (const auto& b : browsers)
            last = std::max(last, b->arrived);
        samples.push_back(bench::ms(last - service.positionWritten));
    }
    return samples;
}

Browsers open(const Service& service, int count) {
    Browsers browsers;
    for (int i = 0; i < count; ++i)
        browsers.push_back(std::make_unique<Browser>(service.port));
    if (!runUntil(
            browsers, [](const Browser& b) { return b.states > 0; }, 10000ms))
        fail("the panels did not join");
    return browsers;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--moves"));
    const int moves = at > 0 && at + 1 < args.size() ? std::max(1, args[at + 1].toInt()) : 200;

    Service service;
    const qint64 pid = service.process.processId();
    service.connectOverAlpaca();
    for (int slot : {2, 3, 4, 5, 1, 3, 5, 2, 4, 1})
        service.moveOverAlpaca(slot);
    const long none = settledResidentKiB(pid);

    Browsers browsers = open(service, Panels);
    latencies(service, browsers, 20);
    const long sixteen = settledResidentKiB(pid);
    const std::vector<double> toSixteen = latencies(service, browsers, moves);
    const long sixteenAfterMoves = settledResidentKiB(pid);

    browsers.resize(1);
    const std::vector<double> toOne = latencies(service, browsers, moves);
    browsers.clear();
    const long closed = settledResidentKiB(pid);

    std::printf("reply on the wire to the state shown, %d moves:\n", moves);
    std::printf("  one panel:           %s\n",
                qPrintable(bench::describe(bench::summarize(toOne))));
    std::printf("  the last of %d:      %s\n", Panels,
                qPrintable(bench::describe(bench::summarize(toSixteen))));
    std::printf("vek-wheeld resident memory, connected:\n"
                "  no panel open          %7.2f MiB\n"
                "  %d panels, 20 moves    %7.2f MiB  (+%.2f MiB)\n"
                "  %d panels, %d moves   %7.2f MiB  (+%.2f MiB)\n"
                "  all closed again       %7.2f MiB\n",
                none / 1024.0, Panels, sixteen / 1024.0, (sixteen - none) / 1024.0, Panels,
                moves + 20, sixteenAfterMoves / 1024.0, (sixteenAfterMoves - none) / 1024.0,
                closed / 1024.0);
    return 0;
}
