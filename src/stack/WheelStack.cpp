#include "WheelStack.h"

#include "ControllerWheel.h"
#include "control/Controller.h"
#include "keeping/FileKeeping.h"
#include "link/SerialComm.h"
#include "link/Trace.h"

// In the order they are made: the port before the controller that talks through it, what is
// kept and the controller before the face over them.
struct WheelStack::Parts {
    Parts(Toolkit& toolkit, const Options& options)
        : toolkit(toolkit),
          keeping(options.files ? std::make_unique<FileKeeping>(options.files->offsets,
                                                                options.files->choices)
                                : nullptr) {
        comm.setObjectName(QStringLiteral("MSComm1"));
        if (options.ports)
            comm.setPortMap(*options.ports);
        controller.sequencer().setDeviceAdvice(options.deviceAdvice);
    }

    Toolkit& toolkit;
    SerialComm comm;
    std::unique_ptr<FileKeeping> keeping;
    Controller controller{comm, toolkit};
    ControllerWheel wheel{controller, keeping.get()};
};

WheelStack::WheelStack(Toolkit& toolkit, const Options& options, QObject* parent)
    : QObject(parent), m_parts(std::make_unique<Parts>(toolkit, options)) {
    connect(&m_parts->controller, &Controller::deviceArrived, this, &WheelStack::deviceArrived);
}

WheelStack::~WheelStack() = default;

SerialComm& WheelStack::comm() {
    return m_parts->comm;
}

Controller& WheelStack::controller() {
    return m_parts->controller;
}

FilterWheel& WheelStack::wheel() {
    return m_parts->wheel;
}

FileKeeping* WheelStack::keeping() {
    return m_parts->keeping.get();
}

QString WheelStack::offsetsProblemAtStart() {
    return m_parts->keeping ? m_parts->keeping->offsetsProblemAtStart() : QString();
}

void WheelStack::setProgramLog(std::function<void(const QString& line)> write) {
    trace::setProgramLog(std::move(write));
}

bool WheelStack::start() {
    m_parts->controller.formLoad();
    return m_parts->comm.awaitDevice();
}

bool WheelStack::portOpen() const {
    return m_parts->controller.portOpen();
}

void WheelStack::exit() {
    if (!m_parts->controller.portOpen()) {
        m_parts->controller.unload();
        m_parts->toolkit.endProgram();
        return;
    }
    m_parts->controller.exitSteps();
}

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_WheelStack.cpp"
