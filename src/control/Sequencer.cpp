#include "Sequencer.h"

#include "Controller.h"
#include "StepTexts.h"
#include "WatchedToolkit.h"
#include "link/CommError.h"
#include "link/Trace.h"
#include "rules/NameRules.h"
#include "text/Printable.h"

#include <QPointer>

using Kind = StepOutcome::Kind;
using steptext::failedWrite;
using steptext::oneLine;

Sequencer::Sequencer(Controller& controller, WatchedToolkit& boxes)
    : m_controller(controller), m_boxes(boxes) {
    set(m_model.names, steptext::defaultNames());
    m_identityLimit.setSingleShot(true);
    m_identityLimit.setInterval(IdentityLimit);
    connect(&m_identityLimit, &QTimer::timeout, this, [this] {
        const Controller::Publication publication(m_controller);
        endIdentityStep(QStringLiteral("The wheel did not say its identity within %1 s: no "
                                       "filter set's focus offsets are served.")
                            .arg(m_identityLimit.interval() / 1000.0));
    });
    m_recheckLimit.setSingleShot(true);
    m_recheckLimit.setInterval(Controller::NameReadLimit + 2 * IdentityLimit);
    connect(&m_recheckLimit, &QTimer::timeout, this, [this] {
        const Controller::Publication publication(m_controller);
        endRecheck(
            QStringLiteral("no answer within %1 s.").arg(m_recheckLimit.interval() / 1000.0));
    });
    m_pendingLimit.setSingleShot(true);
    connect(&m_pendingLimit, &QTimer::timeout, this, [this] {
        const Controller::Publication publication(m_controller);
        endPending(m_doubt.ok() ? StepOutcome::failed(QStringLiteral(
                                      "The move waited longer than a move may take: the wheel "
                                      "was busy the whole time."))
                                : m_doubt);
    });
    m_askWhileWaiting.setInterval(AskWhileWaiting);
    connect(&m_askWhileWaiting, &QTimer::timeout, this, [this] {
        const Controller::Publication publication(m_controller);
        if (m_pending && m_underWay && connected())
            run([this] { m_controller.askPosition(); });
        else
            m_askWhileWaiting.stop();
    });
    m_bringBack.setInterval(BringBackEvery);
    connect(&m_bringBack, &QTimer::timeout, this, [this] {
        const Controller::Publication publication(m_controller);
        bringBack();
    });
    m_boxes.setObserver([this](WatchedToolkit::Shown kind, const QString& text) {
        emit notice(kind == WatchedToolkit::Shown::Error ? Severity::Error : Severity::Warning,
                    oneLine(text));
    });
    m_boxes.setOnOpenChanged([this] { boxesChanged(); });
}

// The controller's steps as an intent of a front-end: no box opens, and the first error that
// a box would have shown is the answer. Write errors that come later, from the timers, are
// not shown in a box either, until the panel's user acts again.
StepOutcome Sequencer::run(const std::function<void()>& call, QStringList* told) {
    if (m_controller.ended())
        return StepOutcome::failed(QStringLiteral("The program is ending."));
    WatchedToolkit::Unattended outcome;
    m_controller.runUnattended([&] { outcome = m_boxes.unattended(call); });
    if (told)
        *told = outcome.messages;
    if (!outcome.errors.isEmpty())
        return failedWrite(outcome.errors.first().number, outcome.errors.first().description);
    return {};
}

// As an event of its own, once the one under way has been handled to its end.
void Sequencer::later(std::function<void()> step) {
    QMetaObject::invokeMethod(
        this,
        [this, step = std::move(step)] {
            const Controller::Publication publication(m_controller);
            step();
        },
        Qt::QueuedConnection);
}

void Sequencer::changed() {
    m_controller.markWheelChanged();
}

bool Sequencer::connected() const {
    return m_controller.linkShownConnected() && !m_model.namesMissing;
}

bool Sequencer::panelBusy() const {
    return m_boxes.boxOpen();
}

StepOutcome Sequencer::busy() const {
    if (!panelBusy())
        return {};
    return StepOutcome::failure(
        Kind::PanelBusy, QStringLiteral("The panel is waiting for its user: a message box is "
                                        "open on the VEK Controller window. Try again once it "
                                        "is closed."));
}

StepOutcome Sequencer::refusal() const {
    if (!connected())
        return StepOutcome::failure(Kind::NotConnected,
                                    QStringLiteral("The filter wheel is not connected."));
    return busy();
}

StepOutcome Sequencer::deviceProblem() const {
    const std::optional<CommError> problem = m_controller.deviceProblem();
    if (!problem)
        return {};
    return failedWrite(problem->number(), problem->description());
}

bool Sequencer::linkAnswers() const {
    return !m_controller.panel().warningVisible && !m_controller.deviceProblem();
}

// A move under way says where the wheel will be: its own outcome settles it.
StepOutcome Sequencer::positionProblem() const {
    if (const StepOutcome gone = deviceProblem(); !gone.ok())
        return gone;
    if (m_model.moving)
        return {};
    if (!m_model.moveOutcome.ok())
        return m_model.moveOutcome;
    if (!m_doubt.ok())
        return m_doubt;
    return m_model.rechecking;
}

// A move's limit and the time its position is asked for after it; a connect's home move, name
// read and identity; a store's home move, read back and move back.
WheelLimits Sequencer::limits() const {
    const std::chrono::milliseconds move =
        m_controller.line().moveLimit() + Conversation::AnswerTime;
    const std::chrono::milliseconds read = Controller::NameReadLimit;
    return {move, move + read + 2 * IdentityLimit, 2 * move + read};
}

void Sequencer::setMoveLimit(std::chrono::milliseconds limit) {
    const Controller::Publication publication(m_controller);
    m_controller.line().setMoveLimit(limit);
    changed(); // the limits are part of what front-ends are told
}

bool Sequencer::trafficLogged() const {
    return trace::toProgramLog();
}

void Sequencer::logTraffic(bool on) {
    const Controller::Publication publication(m_controller);
    const QPointer<Sequencer> self(this);
    trace::toProgramLog(on, trace::DefaultLimit, [self] {
        if (self)
            self->later([self] { self->trafficLogStopped(); });
    });
    changed();
}

void Sequencer::trafficLogStopped() {
    emit notice(Severity::Warning,
                QStringLiteral("The traffic log reached its limit of %1 MB in the program's log "
                               "and stopped there.")
                    .arg(trace::DefaultLimit / trace::MB));
    changed();
}

// As Select Comm Port with the number typed in; an invalid port is the box's text.
StepOutcome Sequencer::usePort(int port) {
    const Controller::Publication publication(m_controller);
    if (port < 1 || port > 32767)
        return StepOutcome::failure(
            Kind::InvalidValue,
            QStringLiteral("Port numbers run from 1 to 32767; %1 is none.").arg(port));
    if (const StepOutcome refused = busy(); !refused.ok())
        return refused;
    QStringList told;
    const StepOutcome result = run([&] { m_controller.choosePort(port); }, &told);
    changed();
    if (!result.ok() || told.isEmpty())
        return result;
    return StepOutcome::failed(oneLine(told.first()), commerror::InvalidPort);
}

// As usePort: the wheel stays as it is, and a device that cannot be used says why.
StepOutcome Sequencer::useDevice(const QString& path) {
    const Controller::Publication publication(m_controller);
    if (const StepOutcome refused = busy(); !refused.ok())
        return refused;
    QString why;
    bool chosen = false;
    const StepOutcome result = run([&] { chosen = m_controller.choosePortDevice(path, &why); });
    changed();
    if (!result.ok() || chosen)
        return result;
    return StepOutcome::failed(steptext::firstParagraph(why), commerror::InvalidPort);
}

QStringList Sequencer::serialDevices() const {
    return m_controller.deviceChoices();
}

// A Send Filter Data whose home was declined leaves no move to wait for.
void Sequencer::boxesChanged() {
    const Controller::Publication publication(m_controller);
    if (m_readNamesWhenSettled && !m_underWay && connected() && !m_boxes.boxOpen()) {
        m_readNamesWhenSettled = false;
        later([this] { readNamesAfterMove(); });
    }
    changed(); // a box opened or closed: the panel is busy, or no longer
}

// Disconnected, here or at the panel: no move is followed any more, and a connect under way
// has ended.
void Sequencer::disconnected() {
    resetMoves();
    m_bringBack.stop();
    set(m_doubt, {});
    if (m_model.storing)
        endStoring(StepOutcome::failed(QStringLiteral("Disconnected before the names were read "
                                                      "back from the wheel.")));
    set(m_model.namesMissing, false);
    if (!m_model.rechecking.ok() || m_recheckLimit.isActive())
        endRecheck();
    if (m_model.step != ConnectStep::None) {
        set(m_model.step, ConnectStep::None);
        m_identityLimit.stop();
        set(m_model.connectOutcome,
            StepOutcome::failed(QStringLiteral("Disconnected while connecting.")));
    }
}

// A write of the timers failed after a front-end's intent: its error is said, not boxed.
void Sequencer::writeFailed(int number, const QString& description) {
    emit notice(Severity::Error, QStringLiteral("Error %1: %2").arg(number).arg(description));
}

// Connected once connecting has come through: a connect that fails was never connected.
void Sequencer::tellTransitions() {
    const bool ready = connected() && !connecting();
    if (!m_toldReady && ready)
        emit notice(Severity::Information,
                    QStringLiteral("Connected on %1.").arg(m_controller.devicePath()));
    if (m_toldReady && !connected())
        emit notice(Severity::Information, QStringLiteral("Disconnected."));
    m_toldReady = ready;
    const bool answers = linkAnswers();
    if (m_toldLinkAnswers && !answers) {
        const StepOutcome gone = deviceProblem();
        emit notice(Severity::Warning,
                    QStringLiteral("Link lost: ") +
                        (gone.ok() ? QStringLiteral("The wheel has not answered for a whole "
                                                    "watchdog period.")
                                   : gone.text));
        doubt(QStringLiteral("nothing came from it for a whole watchdog period"));
    }
    if (!m_toldLinkAnswers && answers) {
        emit notice(Severity::Information, QStringLiteral("Link back."));
        if (ready && deviceProblem().ok() && m_served)
            later([this] {
                recheck(QStringLiteral("The wheel answers again: it is asked again where it is, "
                                       "which names it holds and which filter set is in."));
            });
    }
    m_toldLinkAnswers = answers;
}

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_Sequencer.cpp"
