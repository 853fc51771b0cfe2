/*
 * Adapts the controller and its sequencer to the interface that front-ends use. Intents go down to
 * the sequencer unchecked, and its outcomes come back translated into the face's own types. In the
 * other direction, the controller's change signal makes handOver build a new State and emit it,
 * while notices pass through separately. Focus offsets and saved choices bypass the sequencer and
 * go to the keeping, which may be null, so each use of it is guarded.
 */
#include "ControllerWheel.h"

#include "control/Controller.h"
#include "keeping/Keeping.h"

namespace {

// The number and text pass through unchanged; only the kind is mapped. There is no default case,
// so a Kind added without one here would be reported as Ok.
FilterWheel::Result result(const StepOutcome& outcome) {
    using Kind = StepOutcome::Kind;
    using Status = FilterWheel::Status;
    Status status = Status::Ok;
    switch (outcome.kind) {
    case Kind::Ok:
        break;
    case Kind::NotConnected:
        status = Status::NotConnected;
        break;
    case Kind::InvalidValue:
        status = Status::InvalidValue;
        break;
    case Kind::PanelBusy:
        status = Status::PanelBusy;
        break;
    case Kind::Failed:
        status = Status::Failed;
        break;
    }
    return {status, outcome.number, outcome.text};
}

FilterWheel::Step step(ConnectStep step) {
    switch (step) {
    case ConnectStep::None:
        break;
    case ConnectStep::Homing:
        return FilterWheel::Step::Homing;
    case ConnectStep::ReadingNames:
        return FilterWheel::Step::ReadingNames;
    case ConnectStep::ReadingIdentity:
        return FilterWheel::Step::ReadingIdentity;
    }
    // None ends here, as would any step that has no case above.
    return FilterWheel::Step::None;
}

FilterWheel::Severity severity(Sequencer::Severity severity) {
    switch (severity) {
    case Sequencer::Severity::Error:
        return FilterWheel::Severity::Error;
    case Sequencer::Severity::Warning:
        break;
    case Sequencer::Severity::Information:
        return FilterWheel::Severity::Information;
    }
    // A level without a case of its own is told as a warning rather than dropped.
    return FilterWheel::Severity::Warning;
}

// Whole seconds, rounded up.
int seconds(std::chrono::milliseconds ms) {
    // Adding 999 before the integer division rounds up: 1500 ms gives 2499 / 1000 = 2, while 2000
    // ms stays 2 and 0 stays 0. A limit told to a front-end is therefore not shorter than the real
    // one.
    return int((ms.count() + 999) / 1000);
}

} // namespace

// Neither the controller nor the keeping is owned, and both are used by later calls, so they must
// outlive this object.
ControllerWheel::ControllerWheel(Controller& controller, Keeping* keeping, QObject* parent)
    : FilterWheel(parent), m_controller(controller), m_keeping(keeping) {
    connect(&controller, &Controller::wheelChanged, this, &ControllerWheel::handOver);
    connect(&controller.sequencer(), &Sequencer::notice, this,
            [this](Sequencer::Severity level, const QString& text) {
                // The parameter is called level because one named severity would hide the function
                // called here.
                emit notice(severity(level), text);
            });
}

void ControllerWheel::handOver() {
    emit changed(state());
}

// Nothing is cached: each call puts together a new snapshot from the sequencer, its model, the
// controller and the keeping.
FilterWheel::State ControllerWheel::state() const {
    const Sequencer& sequencer = m_controller.sequencer();
    const WheelModel& model = sequencer.model();
    State now;
    now.connected = sequencer.connected();
    now.connecting = sequencer.connecting();
    now.step = step(model.step);
    now.connectOutcome = result(model.connectOutcome);
    now.moving = model.moving;
    now.moveOutcome = result(model.moveOutcome);
    now.storing = model.storing;
    now.storeOutcome = result(model.storeOutcome);
    now.slot = model.slot;
    now.names = model.names;
    now.identity = m_controller.state().wheelId;
    // Looked up by the identity set just above, so these two lines must keep their order.
    now.offsets = m_keeping ? m_keeping->offsetsFor(now.identity) : Offsets{};
    now.linkAnswers = sequencer.linkAnswers();
    now.device = m_controller.devicePath();
    now.port = m_controller.state().commPortNumber;
    now.deviceProblem = result(sequencer.deviceProblem());
    // The sequencer's flag counts only together with a device problem, so deviceProblem has to be
    // filled in first.
    now.deviceNeedsChoice = !now.deviceProblem.ok() && sequencer.deviceAwaitsChoice();
    now.positionProblem = result(sequencer.positionProblem());
    now.rechecking = result(model.rechecking);
    now.panelBusy = sequencer.panelBusy();
    now.flashing = m_controller.flashing();
    now.display = m_controller.litDisplay();
    now.trafficLogged = sequencer.trafficLogged();
    const WheelLimits limits = sequencer.limits();
    // Filled by position: move, connect, store.
    now.limits = {seconds(limits.move), seconds(limits.connect), seconds(limits.store)};
    return now;
}

FilterWheel::Result ControllerWheel::connectWheel() {
    return result(m_controller.sequencer().connectWheel());
}

FilterWheel::Result ControllerWheel::disconnectWheel() {
    return result(m_controller.sequencer().disconnectWheel());
}

// The slot is not range-checked here; a refusal comes from the sequencer as its outcome.
FilterWheel::Result ControllerWheel::goTo(int slot) {
    return result(m_controller.sequencer().goTo(slot));
}

FilterWheel::Result ControllerWheel::next() {
    return result(m_controller.sequencer().next());
}

FilterWheel::Result ControllerWheel::back() {
    return result(m_controller.sequencer().back());
}

FilterWheel::Result ControllerWheel::home() {
    return result(m_controller.sequencer().home());
}

FilterWheel::Result ControllerWheel::readNames() {
    return result(m_controller.sequencer().readNames());
}

FilterWheel::Result ControllerWheel::readIdentity() {
    return result(m_controller.sequencer().readIdentity());
}

FilterWheel::Result ControllerWheel::storeNames(const QStringList& names) {
    return result(m_controller.sequencer().storeNames(names));
}

FilterWheel::Result ControllerWheel::usePort(int port) {
    return result(m_controller.sequencer().usePort(port));
}

FilterWheel::Result ControllerWheel::useDevice(const QString& path) {
    return result(m_controller.sequencer().useDevice(path));
}

QStringList ControllerWheel::serialDevices() const {
    return m_controller.sequencer().serialDevices();
}

void ControllerWheel::logTraffic(bool on) {
    m_controller.sequencer().logTraffic(on);
}

void ControllerWheel::setServed(bool served) {
    m_controller.sequencer().setServed(served);
}

// Unlike state(), which asks offsetsFor, this has the keeping reread the offsets. If that reports
// a change, changed is emitted before the caller gets its answer, so directly connected listeners
// run first. The local copy keeps the returned value as it was read, whatever they do.
FilterWheel::Offsets ControllerWheel::offsetsOf(const QString& identity) {
    if (!m_keeping)
        return {};
    bool changed = false;
    const Offsets offsets = m_keeping->reread(identity, &changed);
    if (changed)
        handOver();
    return offsets;
}

FilterWheel::Result ControllerWheel::storeOffsets(const QString& identity, const Offsets& offsets,
                                                  const std::optional<Offsets>& shown) {
    // Reading without a keeping gives empty offsets, but storing must fail, or the caller would
    // believe the offsets were kept.
    if (!m_keeping)
        return Result::failure(Status::Failed,
                               QStringLiteral("This program keeps no focus offsets."));
    bool changed = false;
    const Result stored = m_keeping->store(identity, offsets, shown, &changed);
    // Goes by the flag and not by the result, so a change the keeping reports is handed over even
    // when the store itself failed.
    if (changed)
        handOver();
    return stored;
}

QString ControllerWheel::offsetsKept() const {
    return m_keeping ? m_keeping->offsetsKept() : QString();
}

QString ControllerWheel::offsetsProblem() const {
    return m_keeping ? m_keeping->offsetsProblem() : QString();
}

QString ControllerWheel::saveChoices(const Choices& choices) {
    // Saving with nowhere to save is answered with a text saying why, whereas purgeChoices then
    // returns an empty string, having nothing to remove.
    if (!m_keeping)
        return QStringLiteral("This program keeps no saved configuration.");
    return m_keeping->saveChoices(choices);
}

// Without a keeping, problem is left unwritten, so the caller should pass a string that starts out
// empty and not read an old text as a new problem.
std::optional<FilterWheel::Choices> ControllerWheel::savedChoices(QString* problem) const {
    return m_keeping ? m_keeping->savedChoices(problem) : std::nullopt;
}

QString ControllerWheel::purgeChoices() {
    return m_keeping ? m_keeping->purgeChoices() : QString();
}

QString ControllerWheel::choicesKept() const {
    return m_keeping ? m_keeping->choicesKept() : QString();
}

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_ControllerWheel.cpp"
