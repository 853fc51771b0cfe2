#pragma once

#include "HeardSoFar.h"
#include "Pty.h"
#include "ScriptedToolkit.h"
#include "TimeLimits.h"
#include "WheelSimulator.h"
#include "control/Controller.h"
#include "face/FilterWheel.h"
#include "link/SerialComm.h"
#include "stack/WheelStack.h"
#include "ui/LampShape.h"
#include "ui/MainWindow.h"
#include "widgets/QtToolkit.h"

#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <sys/resource.h>

using namespace std::chrono_literals;

// The whole program, window included, on a pseudo-terminal with the wheel simulator on its
// far end: the stack every program stands on, and the window over it. Port 1 is the
// pseudo-terminal, or the path that port1 gives for it (a symlink to it, a missing device).
struct Bench {
    using Port1 = std::function<QString(const QString& slavePath)>;

    Pty pty;
    std::unique_ptr<WheelSimulator> wheel;
    ScriptedToolkit scripted;
    QtToolkit real{[this] { ++realEnds; }};
    int realEnds = 0;
    std::unique_ptr<WheelStack> stack;
    Controller* controller = nullptr;
    std::unique_ptr<MainWindow> window;

    // files: where the face keeps the focus offsets and saved choices; none, nowhere.
    explicit Bench(WheelOptions options = {}, bool realBoxes = false, const Port1& port1 = {},
                   std::optional<WheelStack::Files> files = std::nullopt) {
        if (options.motionTime == WheelOptions().motionTime)
            options.motionTime = 20ms;
        wheel = std::make_unique<WheelSimulator>(pty.masterFd(), options);
        qputenv("VEK_COM1", QFile::encodeName(port1 ? port1(pty.slavePath()) : pty.slavePath()));
        stack = std::make_unique<WheelStack>(realBoxes ? static_cast<Toolkit&>(real) : scripted,
                                             WheelStack::Options{std::nullopt, std::move(files)});
        controller = &stack->controller();
        window = std::make_unique<MainWindow>(*controller);
        controller->formLoad();
        real.setParentWindow(window.get());
        window->show();
    }

    ~Bench() {
        window.reset(); // before the stack it shows
    }

    // The wheel's face over the same stack, as every front-end but the window sees it.
    FilterWheel& face() { return stack->wheel(); }
    SerialComm& comm() { return stack->comm(); }

    template <typename W = QWidget> W* widget(const char* name) {
        return window->findChild<W*>(QString::fromLatin1(name));
    }
    QString display() { return widget<QLineEdit>("UserDisplay")->text(); }
    bool busy() { return window->cursor().shape() == Qt::WaitCursor; }
    void click(const char* button) {
        QTest::mouseClick(widget<QPushButton>(button), Qt::LeftButton);
    }
    // Shortcut keys reach the active window only; a closed box may have left none active.
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        window->activateWindow();
        QTRY_VERIFY(window->isActiveWindow());
        QTest::keyClick(window.get(), Qt::Key(key), modifiers);
    }
    QStringList heard() { return wheel->received(); }
    QStringList heardSoFar() { return ::heardSoFar(pty, *wheel); }
};

// A bench's first base, so that the wheel is there before what serves it: the whole program on
// the simulator, and the wheel's face over it.
struct OnBench {
    Bench panel;
    FilterWheel& wheel;

    explicit OnBench(WheelOptions options = {}, bool realBoxes = false,
                     const Bench::Port1& port1 = {},
                     std::optional<WheelStack::Files> files = std::nullopt)
        : panel(std::move(options), realBoxes, port1, std::move(files)), wheel(panel.face()) {}
};

// The ON/OFF switch's lamp, lit while the panel counts the wheel connected.
inline bool lampLit(Bench& b) {
    return b.widget<LampShape>("shpOnOff")->fillColor() == QColor(255, 0, 0);
}

// A wheel that holds names of its own, one of them blank.
inline WheelOptions namedWheel() {
    WheelOptions options;
    options.names = {"CLEAR   ", "RED     ", "GREEN   ", "        ", "H-ALPHA "};
    return options;
}

// The move ends with "*", the poll asks for the position, and the wheel's answer shows.
inline bool settledAt(Bench& b, int filter) {
    return b.display() == spaceLetters(b.controller->state().filterNames[filter - 1]) &&
           !b.busy() && !b.controller->tmrFlash().isActive();
}

inline void connectAndSettle(Bench& b) {
    b.click("cmdConnect");
    QTRY_VERIFY(b.heard().contains(QStringLiteral("WHOME ")));
    QTRY_VERIFY(settledAt(b, 1));
}

inline double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Lets the event loop run for a while; the time itself is what is being measured.
inline void runEventLoopFor(std::chrono::milliseconds period) {
    QEventLoop loop;
    QTimer::singleShot(period, &loop, &QEventLoop::quit);
    loop.exec();
}
