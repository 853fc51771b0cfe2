/*
 * Builds the whole stack for a program without a window and keeps it in one Parts object: serial
 * port, answering toolkit, controller, face and the two stores. Callers get the face from wheel();
 * starting and ending go straight to the controller, the port and the toolkit.
 */
#include "UnattendedWheel.h"

#include "ControllerWheel.h"
#include "FocusOffsets.h"
#include "SavedConfig.h"
#include "UnattendedToolkit.h"
#include "control/Controller.h"
#include "control/WatchedToolkit.h"
#include "link/SerialComm.h"
#include "link/Trace.h"

// In the order they are made: the port before the controller that talks through it, the
// controller before the face over it.
struct UnattendedWheel::Parts {
    Parts(const PortMap& ports, const Files& files, std::function<void()> ended)
        : toolkit(std::move(ended)), offsets(files.offsets), choices(files.choices) {
        // offsets and choices are declared after wheel, so they do not exist yet when wheel is
        // constructed; their addresses are handed over here, once every member is made.
        comm.setPortMap(ports);
        wheel.keepOffsetsIn(&offsets);
        wheel.keepChoicesIn(&choices);
    }

    SerialComm comm;
    UnattendedToolkit toolkit;
    WatchedToolkit boxes{toolkit};
    Controller controller{comm, boxes};
    ControllerWheel wheel{controller, boxes};
    FocusOffsets offsets;
    SavedConfig choices;
};

UnattendedWheel::UnattendedWheel(const PortMap& ports, const Files& files,
                                 std::function<void()> ended, QObject* parent)
    : QObject(parent), m_parts(std::make_unique<Parts>(ports, files, std::move(ended))) {
    connect(&m_parts->controller, &Controller::deviceArrived, this,
            &UnattendedWheel::deviceArrived);
}

UnattendedWheel::~UnattendedWheel() = default;

FilterWheel& UnattendedWheel::wheel() {
    return m_parts->wheel;
}

QString UnattendedWheel::offsetsProblemAtStart() {
    return m_parts->offsets.problemAtStart();
}

void UnattendedWheel::setProgramLog(std::function<void(const QString& line)> write) {
    // The writer is set on trace and not on this object's parts, so it is not tied to one
    // UnattendedWheel.
    trace::setProgramLog(std::move(write));
}

bool UnattendedWheel::start() {
    m_parts->controller.formLoad();
    return m_parts->comm.awaitDevice();
}

bool UnattendedWheel::portOpen() const {
    return m_parts->controller.portOpen();
}

void UnattendedWheel::exit() {
    // Without an open port the exit steps are skipped, so this branch has to unload the controller
    // and end the program itself.
    if (!m_parts->controller.portOpen()) {
        m_parts->controller.unload();
        m_parts->toolkit.endProgram();
        return;
    }
    m_parts->controller.exitSteps();
}

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_UnattendedWheel.cpp"
