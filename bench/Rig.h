#pragma once

#include "BenchSupport.h"
#include "Pty.h"
#include "ScriptedToolkit.h"
#include "control/Controller.h"
#include "face/FilterWheel.h"
#include "link/SerialComm.h"
#include "stack/WheelStack.h"
#include "ui/MainWindow.h"

#include <QEventLoop>
#include <QTimer>
#include <memory>

namespace bench {

// The program's stack on port 1, a pseudo-terminal whose far end the benchmark plays; boxes
// are scripted, and the main window is shown only on request.
struct Rig {
    Pty pty;
    ScriptedToolkit toolkit;
    WheelStack stack{toolkit};
    Controller& controller = stack.controller();
    FilterWheel& face = stack.wheel();
    std::unique_ptr<MainWindow> window;
    Wire wire{pty.masterFd()};

    ~Rig() { window.reset(); }

    explicit Rig(bool withWindow) {
        qputenv("VEK_COM1", pty.slavePath().toLocal8Bit());
        if (withWindow)
            window = std::make_unique<MainWindow>(controller);
        controller.formLoad();
        if (window)
            window->show();
    }
};

inline void settle(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace bench
