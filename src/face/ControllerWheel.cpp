#include "ControllerWheel.h"

#include "FocusOffsets.h"
#include "SavedConfig.h"
#include "control/Controller.h"
#include "control/WatchedToolkit.h"
#include "link/CommError.h"
#include "link/Protocol.h"
#include "link/Trace.h"
#include "text/Printable.h"

#include <QPointer>
#include <QScopedValueRollback>
#include <algorithm>

namespace {

using Result = FilterWheel::Result;
using Status = FilterWheel::Status;

// A box's text breaks its lines with carriage returns; a client's message is one line.
QString oneLine(QString text) {
    return text.replace(u'\r', u' ');
}

Result failedWrite(const WatchedToolkit::Error& error) {
    return Result::failure(
        Status::Failed,
        oneLine(QStringLiteral("Error %1: %2").arg(error.number).arg(error.description)),
        error.number);
}

QStringList defaultNames() {
    QStringList names;
    for (int n = 1; n <= FilterWheel::SlotCount; ++n)
        names.append(QStringLiteral("FILTER %1").arg(n));
    return names;
}

// A port's explanation begins with its reason; what follows (the devices found, how to map
// one) is for the panel's box.
QString firstParagraph(const QString& text) {
    return oneLine(text.section(QStringLiteral("\r\r"), 0, 0));
}

} // namespace

ControllerWheel::ControllerWheel(Controller& controller, WatchedToolkit& boxes, QObject* parent)
    : FilterWheel(parent), m_controller(controller), m_boxes(boxes), m_names(defaultNames()),
      m_refusals([this](const QString& text) { emit logged(Severity::Warning, text); }) {
    m_identityLimit.setSingleShot(true);
    m_identityLimit.setInterval(IdentityLimit);
    connect(&m_identityLimit, &QTimer::timeout, this, [this] {
        endIdentityStep(QStringLiteral("The wheel did not say its identity within %1 s: no "
                                       "filter set's focus offsets are served.")
                            .arg(m_identityLimit.interval() / 1000.0));
    });
    m_recheckLimit.setSingleShot(true);
    m_recheckLimit.setInterval(Controller::NameReadLimit + 2 * IdentityLimit);
    connect(&m_recheckLimit, &QTimer::timeout, this, [this] {
        endRecheck(
            QStringLiteral("no answer within %1 s.").arg(m_recheckLimit.interval() / 1000.0));
        update();
    });
    connect(&controller, &Controller::moveSent, this, &ControllerWheel::onMoveSent);
    connect(&controller, &Controller::replyTaken, this, &ControllerWheel::onReply);
    connect(&controller.line(), &Conversation::moveSettled, this, &ControllerWheel::onMoveSettled);
    connect(&controller.line(), &Conversation::moveFailed, this, &ControllerWheel::onMoveFailed);
    connect(&controller, &Controller::positionReported, this, &ControllerWheel::onPosition);
    connect(&controller, &Controller::namesTaken, this, &ControllerWheel::onNamesTaken);
    connect(&controller, &Controller::nameReadFailed, this, &ControllerWheel::onNameReadFailed);
    connect(&controller, &Controller::connectStepsBegun, this,
            &ControllerWheel::onConnectStepsBegun);
    connect(&controller, &Controller::connectStepsDone, this, &ControllerWheel::onConnectStepsDone);
    connect(&controller, &Controller::namesSent, this, &ControllerWheel::onNamesSent);
    connect(&controller, &Controller::panelChanged, this, &ControllerWheel::update);
    connect(&controller, &Controller::unattendedError, this,
            [this](int number, const QString& description) {
                emit notice(Severity::Error,
                            QStringLiteral("Error %1: %2").arg(number).arg(description));
            });
    connect(&controller, &Controller::deviceLost, this, &ControllerWheel::onDeviceLost);
    connect(&controller, &Controller::deviceArrived, this, [this] {
        emit notice(Severity::Information, QStringLiteral("Opened %1.").arg(device()));
        update();
    });
    connect(&controller, &Controller::deviceRestored, this, [this] {
        emit notice(Severity::Information,
                    QStringLiteral("The device %1 is back and open again.").arg(device()));
        recheck(QStringLiteral("The device came back: the wheel is asked again where it is, "
                               "which names it holds and which filter set is in."));
        update();
    });
    m_boxes.setObserver([this](WatchedToolkit::Shown kind, const QString& text) {
        emit notice(kind == WatchedToolkit::Shown::Error ? Severity::Error : Severity::Warning,
                    QString(text).replace(u'\r', u' '));
    });
    m_boxes.setOnOpenChanged([this] { onBoxesChanged(); });
    m_shown = state();
}

void ControllerWheel::setMoveLimit(std::chrono::milliseconds limit) {
    m_controller.line().setMoveLimit(limit);
    update(); // the limits are part of the state
}

// The controller's steps as an intent of this face: no box opens, and the first error that
// a box would have shown is the result. Write errors that come later, from the timers, are
// not shown in a box either, until the panel's user acts again.
template <typename Call> Result ControllerWheel::run(Call&& call, QStringList* told) {
    if (m_controller.ended())
        return Result::failure(Status::Failed, QStringLiteral("The program is ending."));
    WatchedToolkit::Unattended outcome;
    m_controller.runUnattended([&] { outcome = m_boxes.unattended(std::forward<Call>(call)); });
    update();
    if (told)
        *told = outcome.messages;
    if (!outcome.errors.isEmpty())
        return failedWrite(outcome.errors.first());
    return {};
}

Result ControllerWheel::panelBusy() const {
    if (!m_boxes.boxOpen())
        return {};
    return Result::failure(Status::PanelBusy,
                           QStringLiteral("The panel is waiting for its user: a message box is "
                                          "open on the VEK Controller window. Try again once it "
                                          "is closed."));
}

Result ControllerWheel::refusal() const {
    if (!connected())
        return Result::failure(Status::NotConnected,
                               QStringLiteral("The filter wheel is not connected."));
    return panelBusy();
}

// A port that could not be opened (its device was missing at start, say) is tried again; a
// device that went away is opened again by the port's own watch, once it is recognised.
Result ControllerWheel::openPort() {
    if (m_controller.portOpen())
        return {};
    if (const Result gone = deviceProblem(); !gone.ok())
        return gone;
    QString why;
    if (m_controller.reopenPort(&why)) {
        emit notice(Severity::Information, QStringLiteral("Opened %1.").arg(device()));
        return {};
    }
    return Result::failure(Status::Failed, firstParagraph(why));
}

// The mode switch must reach the wheel, or nothing changes. Once connected, the wheel homes;
// connecting ends when its names have been read after the home move.
Result ControllerWheel::connectWheel() {
    if (connected() || connecting())
        return {};
    if (const Result busy = panelBusy(); !busy.ok())
        return busy;
    m_connectOutcome = {};
    if (m_controller.linkShownConnected()) {
        // Connected at the panel, where the names did not come: they are read now.
        m_namesMissing = false;
        m_panelConnect = true;
        m_step = Step::ReadingNames;
        readNamesAfterMove();
        update();
        return {};
    }
    if (const Result opened = openPort(); !opened.ok())
        return opened;
    bool wentAhead = false;
    Result result;
    {
        // Shown once the steps are through: connected and connecting together, or neither,
        // never connected and settled before the wheel has homed.
        const QScopedValueRollback own(m_ownConnect, true);
        result = run([&] { wentAhead = m_controller.connectSteps(true); });
        if (wentAhead && !result.ok())
            run([&] { m_controller.disconnectSteps(); }); // half connected is not connected
    }
    if (!wentAhead || !result.ok()) {
        update();
        return result; // told to the caller now, so not to those who ask later
    }
    m_panelConnect = false;
    m_step = Step::Homing;
    update();
    return {};
}

// Asked while connecting, it ends connecting without an error: the client changed its mind.
Result ControllerWheel::disconnectWheel() {
    if (const Result busy = panelBusy(); !busy.ok())
        return busy;
    m_connectOutcome = {};
    m_step = Step::Idle;
    m_identityLimit.stop();
    m_namesMissing = false;
    if (!m_controller.linkShownConnected()) {
        update();
        return {};
    }
    return run([this] { m_controller.disconnectSteps(); });
}

Result ControllerWheel::goTo(int slot) {
    if (!connected())
        return refusal();
    if (slot < 1 || slot > SlotCount)
        return Result::failure(
            Status::InvalidValue,
            QStringLiteral("Slot %1 is not one of 1 to %2.").arg(slot).arg(SlotCount));
    if (const Result refused = refusal(); !refused.ok())
        return refused;
    return run([&] { m_controller.moveTo(slot); });
}

Result ControllerWheel::next() {
    if (const Result refused = refusal(); !refused.ok())
        return refused;
    return run([this] { m_controller.stepForward(); });
}

Result ControllerWheel::back() {
    if (const Result refused = refusal(); !refused.ok())
        return refused;
    return run([this] { m_controller.stepBack(); });
}

Result ControllerWheel::home() {
    if (const Result refused = refusal(); !refused.ok())
        return refused;
    return run([this] { m_controller.homeWheel(); });
}

Result ControllerWheel::readNames() {
    if (const Result refused = refusal(); !refused.ok())
        return refused;
    return run([this] { m_controller.readNamesAndPoll(); });
}

Result ControllerWheel::readIdentity() {
    if (const Result refused = refusal(); !refused.ok())
        return refused;
    return run([this] { m_controller.getWheelId(); });
}

// As Rename Filter takes a typed name, then Send Filter Data with its home move; the names
// are read back once the wheel has settled. Every name is checked before anything is sent.
Result ControllerWheel::storeNames(const QStringList& names) {
    if (!connected())
        return refusal();
    if (names.size() != SlotCount)
        return Result::failure(Status::InvalidValue,
                               QStringLiteral("The wheel holds %1 names; %2 were given.")
                                   .arg(SlotCount)
                                   .arg(names.size()));
    for (int n = 1; n <= SlotCount; ++n)
        if (const NameCheck check = checkName(names[n - 1]); !check.ok())
            return Result::failure(Status::InvalidValue,
                                   QStringLiteral("The name of filter %1 cannot be stored: %2.")
                                       .arg(n)
                                       .arg(check.refusal));
    if (const Result refused = refusal(); !refused.ok())
        return refused;
    m_storeOutcome = {};
    m_namesAsked = names;
    const int before = m_slot;
    const Result result = run([&] { m_controller.storeTypedNames(names); });
    m_readNamesWhenSettled = result.ok();
    m_storing = result.ok();
    m_returnTo = result.ok() ? before : 0;
    update();
    return result;
}

// As Select Comm Port with the number typed in; an invalid port is the box's text.
Result ControllerWheel::usePort(int port) {
    if (port < 1 || port > 32767)
        return Result::failure(
            Status::InvalidValue,
            QStringLiteral("Port numbers run from 1 to 32767; %1 is none.").arg(port));
    if (const Result busy = panelBusy(); !busy.ok())
        return busy;
    QStringList told;
    const Result result = run([&] { m_controller.choosePort(port); }, &told);
    if (!result.ok() || told.isEmpty())
        return result;
    return Result::failure(Status::Failed, QString(told.first()).replace(u'\r', u' '), 8002);
}

// As usePort: the wheel stays as it is, and a device that cannot be used says why.
Result ControllerWheel::useDevice(const QString& path) {
    if (const Result busy = panelBusy(); !busy.ok())
        return busy;
    QString why;
    bool chosen = false;
    const Result result = run([&] { chosen = m_controller.choosePortDevice(path, &why); });
    if (!result.ok() || chosen)
        return result;
    return Result::failure(Status::Failed, firstParagraph(why), commerror::InvalidPort);
}

QStringList ControllerWheel::serialDevices() const {
    return m_controller.deviceChoices();
}

void ControllerWheel::logTraffic(bool on) {
    const QPointer<ControllerWheel> self(this);
    trace::toProgramLog(on, trace::DefaultLimit, [self] {
        if (self)
            QMetaObject::invokeMethod(self, &ControllerWheel::onTrafficLogStopped,
                                      Qt::QueuedConnection);
    });
    update();
}

bool ControllerWheel::trafficLogged() const {
    return trace::toProgramLog();
}

void ControllerWheel::onTrafficLogStopped() {
    emit notice(Severity::Warning,
                QStringLiteral("The traffic log reached its limit of %1 MB in the program's log "
                               "and stopped there.")
                    .arg(trace::DefaultLimit / trace::MB));
    update();
}

bool ControllerWheel::connected() const {
    return m_controller.linkShownConnected() && !m_namesMissing;
}

QString ControllerWheel::identity() const {
    return m_controller.state().wheelId;
}

bool ControllerWheel::linkAnswers() const {
    return !m_controller.panel().warningVisible && !m_controller.deviceProblem();
}

QString ControllerWheel::device() const {
    return m_controller.devicePath();
}

// A move under way says where the wheel will be: its own outcome settles it.
Result ControllerWheel::positionProblem() const {
    if (const Result gone = deviceProblem(); !gone.ok())
        return gone;
    if (m_moving)
        return {};
    if (!m_moveOutcome.ok())
        return m_moveOutcome;
    return m_rechecking;
}

Result ControllerWheel::deviceProblem() const {
    const std::optional<CommError> problem = m_controller.deviceProblem();
    if (!problem)
        return {};
    return failedWrite({problem->number(), problem->description()});
}

int ControllerWheel::port() const {
    return m_controller.state().commPortNumber;
}

// What the panel's display shows when lit: while it flashes, the text the flash saved.
FilterWheel::State ControllerWheel::state() const {
    State now;
    now.connected = connected();
    now.connecting = connecting();
    now.step = m_step == Step::Homing            ? FilterWheel::Step::Homing
               : m_step == Step::ReadingNames    ? FilterWheel::Step::ReadingNames
               : m_step == Step::ReadingIdentity ? FilterWheel::Step::ReadingIdentity
                                                 : FilterWheel::Step::None;
    now.connectOutcome = m_connectOutcome;
    now.moving = m_moving;
    now.moveOutcome = m_moveOutcome;
    now.storing = m_storing;
    now.storeOutcome = m_storeOutcome;
    now.slot = m_slot;
    now.names = m_names;
    now.identity = identity();
    now.offsets = m_offsets;
    now.linkAnswers = linkAnswers();
    now.device = device();
    now.port = port();
    now.deviceProblem = deviceProblem();
    now.positionProblem = positionProblem();
    now.rechecking = m_rechecking;
    now.panelBusy = m_boxes.boxOpen();
    now.flashing = m_controller.tmrFlash().isActive();
    now.display =
        now.flashing ? m_controller.state().savedDisplay : m_controller.panel().displayText;
    now.trafficLogged = trafficLogged();
    now.limits = limits();
    return now;
}

// Whole seconds, rounded up: a move's limit and the time its position is asked for after it;
// a connect's home move, name read and identity; a store's home move, read back and move back.
FilterWheel::Limits ControllerWheel::limits() const {
    const auto seconds = [](std::chrono::milliseconds ms) {
        return int((ms.count() + 999) / 1000);
    };
    const std::chrono::milliseconds move =
        m_controller.line().moveLimit() + Conversation::AnswerTime;
    const std::chrono::milliseconds read = Controller::NameReadLimit;
    return {seconds(move), seconds(move + read + 2 * IdentityLimit), seconds(2 * move + read)};
}

void ControllerWheel::keepOffsetsIn(FocusOffsets* file) {
    m_offsetsFile = file;
    m_offsetsFor.clear();
    refreshOffsets();
}

void ControllerWheel::keepChoicesIn(SavedConfig* file) {
    m_choicesFile = file;
}

// Read again when the filter set in is another.
void ControllerWheel::refreshOffsets() {
    const QString now = identity();
    if (now == m_offsetsFor)
        return;
    m_offsetsFor = now;
    m_offsets = m_offsetsFile ? m_offsetsFile->of(now) : Offsets{};
}

FilterWheel::Offsets ControllerWheel::offsetsOf(const QString& identity) {
    const Offsets offsets = m_offsetsFile ? m_offsetsFile->of(identity) : Offsets{};
    if (identity == m_offsetsFor && offsets != m_offsets) {
        m_offsets = offsets;
        update();
    }
    return offsets;
}

FilterWheel::Result ControllerWheel::storeOffsets(const QString& identity, const Offsets& offsets,
                                                  const std::optional<Offsets>& shown) {
    if (!m_offsetsFile)
        return Result::failure(Status::Failed,
                               QStringLiteral("This program keeps no focus offsets."));
    const FocusOffsets::Change change = m_offsetsFile->store(identity, offsets, shown);
    switch (change.outcome) {
    case FocusOffsets::Outcome::Stored:
        if (identity == m_offsetsFor) {
            m_offsets = offsets;
            update();
        }
        return {Status::Ok, 0, change.text};
    case FocusOffsets::Outcome::InvalidValue:
        return Result::failure(Status::InvalidValue, change.text);
    case FocusOffsets::Outcome::ChangedElsewhere:
        offsetsOf(identity); // as they are kept now
        return Result::failure(Status::ChangedElsewhere, change.text);
    case FocusOffsets::Outcome::Failed:
        break;
    }
    return Result::failure(Status::Failed, change.text);
}

QString ControllerWheel::offsetsKept() const {
    return m_offsetsFile ? m_offsetsFile->path() : QString();
}

QString ControllerWheel::offsetsProblem() const {
    return m_offsetsFile ? m_offsetsFile->lastProblem() : QString();
}

QString ControllerWheel::saveChoices(const Choices& choices) {
    if (!m_choicesFile)
        return QStringLiteral("This program keeps no saved configuration.");
    return m_choicesFile->save({choices.port, choices.trafficLogged});
}

std::optional<FilterWheel::Choices> ControllerWheel::savedChoices(QString* problem) const {
    if (!m_choicesFile)
        return std::nullopt;
    const std::optional<SavedConfig::Choices> saved = m_choicesFile->load(problem);
    if (!saved)
        return std::nullopt;
    return Choices{saved->port, saved->debug};
}

QString ControllerWheel::choicesKept() const {
    return m_choicesFile ? m_choicesFile->path() : QString();
}

// Disconnected, from here or at the panel: no move is followed any more, and a connect
// under way has ended.
void ControllerWheel::update() {
    if (m_ownConnect)
        return;
    if (!m_controller.linkShownConnected()) {
        if (m_moving)
            resetMoves();
        if (m_storing)
            endStoring(Result::failure(Status::Failed,
                                       QStringLiteral("Disconnected before the names were read "
                                                      "back from the wheel.")));
        m_namesMissing = false;
        if (!m_rechecking.ok() || m_recheckLimit.isActive())
            endRecheck();
        if (m_step != Step::Idle) {
            m_step = Step::Idle;
            m_identityLimit.stop();
            m_connectOutcome =
                Result::failure(Status::Failed, QStringLiteral("Disconnected while connecting."));
        }
    }
    refreshOffsets();
    const State now = state();
    if (now == m_shown)
        return;
    const State before = std::exchange(m_shown, now);
    tellTransitions(before, now);
    emit changed(now);
}

void ControllerWheel::tellTransitions(const State& before, const State& now) {
    // Connected once connecting has come through: a connect that fails was never connected.
    const bool wasIn = before.connected && !before.connecting;
    const bool isIn = now.connected && !now.connecting;
    if (!wasIn && isIn)
        emit notice(Severity::Information, QStringLiteral("Connected on %1.").arg(now.device));
    if (wasIn && !now.connected)
        emit notice(Severity::Information, QStringLiteral("Disconnected."));
    if (before.linkAnswers && !now.linkAnswers)
        emit notice(Severity::Warning, QStringLiteral("Link lost: ") + now.linkWarning());
    if (!before.linkAnswers && now.linkAnswers) {
        emit notice(Severity::Information, QStringLiteral("Link back."));
        if (isIn && now.deviceProblem.ok())
            QMetaObject::invokeMethod(
                this,
                [this] {
                    recheck(QStringLiteral("The wheel answers again: it is asked again where it "
                                           "is, which names it holds and which filter set is "
                                           "in."));
                },
                Qt::QueuedConnection);
    }
}

// Every move written is followed, whoever asked for it; the conversation with the wheel
// follows each to its own end, and the last one asked ends moving.
void ControllerWheel::onMoveSent(int move) {
    m_lastMove = move;
    m_moving = true;
    m_failureJustReported = false;
    m_moveOutcome = {};
    update();
}

void ControllerWheel::onMoveSettled(int move, int slot) {
    if (!m_moving || move != m_lastMove)
        return;
    m_slot = slot;
    settle();
}

// A move asked before the last one that fails is said, and the last one is still followed.
void ControllerWheel::onMoveFailed(int move, const QString& reason, int slot) {
    if (!m_moving)
        return;
    if (move != m_lastMove) {
        emit notice(Severity::Warning, reason);
        return;
    }
    if (slot > 0)
        m_slot = slot;
    m_failureJustReported = slot > 0;
    endMove(Result::failure(Status::Failed, reason));
}

// Answers to this face's own questions: the identity, while connecting. A "!" that may end a
// move is checked against the wheel's position at once.
void ControllerWheel::onReply(const Reply& reply) {
    using protocol::ReplyKind;
    const ReplyKind kind = reply.frame.kind;
    if (kind == ReplyKind::CommandDone && reply.endsMove() && m_moving)
        run([this] { m_controller.askPosition(); });
    if (reply.answers == Awaits::Identity && m_recheckIdentity && !m_recheckNames) {
        m_recheckIdentity = false;
        m_recheckPosition = true;
        if (kind != ReplyKind::Identity) // the letter arms the position poll; nothing else does
            run([this] { m_controller.askPosition(); });
    }
    if (reply.answers != Awaits::Identity || m_step != Step::ReadingIdentity)
        return;
    if (kind == ReplyKind::Identity)
        m_identityIn = true; // the letter is followed by a position poll, whose answer ends it
    else if (kind == ReplyKind::NoIdentity)
        endConnecting({});
    else if (kind == ReplyKind::Error)
        endIdentityStep(QStringLiteral("The wheel answered the identity request with the error "
                                       "\"%1\": no filter set's focus offsets are served.")
                            .arg(printable(reply.frame.text.trimmed())));
}

// A report of the slot ends what a failed move left to say: the wheel is where it says. The
// report in which a failure was found is not one that ends it.
void ControllerWheel::onPosition(int filterNumber) {
    m_slot = filterNumber;
    if (!m_moving && !std::exchange(m_failureJustReported, false))
        m_moveOutcome = {};
    if (m_step == Step::ReadingIdentity && m_identityIn)
        endConnecting({});
    if (m_recheckPosition && !m_recheckNames && !m_recheckIdentity)
        endRecheck();
    else if (!m_rechecking.ok() && !m_recheckLimit.isActive())
        recheck(m_recheckWhy); // the wheel answers again after a recheck it did not finish
    update();
}

// The slot is told with the name the wheel holds there: when the names are read next, once
// they are in.
void ControllerWheel::settle() {
    m_moving = false;
    m_slotNoticeDue = true;
    if (m_step != Step::Homing && !m_readNamesWhenSettled)
        tellSlot();
    if (std::exchange(m_returning, false))
        endStoring({Status::Ok, 0, m_storeNote});
    if (m_step == Step::Homing || m_readNamesWhenSettled) {
        m_readNamesWhenSettled = false;
        if (m_step == Step::Homing)
            m_step = Step::ReadingNames;
        // As an event of its own, once the reply that brought the position is handled.
        QMetaObject::invokeMethod(this, &ControllerWheel::readNamesAfterMove, Qt::QueuedConnection);
    }
    update();
}

void ControllerWheel::tellSlot() {
    if (!std::exchange(m_slotNoticeDue, false) || m_slot < 1)
        return;
    emit notice(
        Severity::Information,
        QStringLiteral("At slot %1 (%2).").arg(m_slot).arg(shownName(m_names.value(m_slot - 1))));
}

void ControllerWheel::endMove(const Result& outcome) {
    resetMoves();
    m_moveOutcome = outcome;
    emit notice(Severity::Error, outcome.text);
    if (connecting())
        endConnecting(outcome);
    if (m_storing)
        endStoring(outcome);
    update();
}

void ControllerWheel::endStoring(const Result& outcome) {
    m_storing = false;
    m_returning = false;
    m_returnTo = 0;
    m_storeOutcome = outcome;
}

// Read back from the wheel. A store asked through the face ends with the wheel back at the
// slot it was at, and says where what the wheel holds is not what was asked.
void ControllerWheel::namesStored() {
    const QString note = heldOtherwise();
    const int back = std::exchange(m_returnTo, 0);
    if (back < 1 || back == m_slot) {
        endStoring({Status::Ok, 0, note});
        return;
    }
    m_storeNote = note;
    m_returning = true;
    QMetaObject::invokeMethod(
        this, [this, back] { returnAfterStore(back); }, Qt::QueuedConnection);
}

QString ControllerWheel::heldOtherwise() const {
    QStringList differing;
    for (int n = 1; n <= SlotCount && n <= m_namesAsked.size(); ++n) {
        const QString held = shownName(m_names.value(n - 1));
        if (held != shownName(m_namesAsked[n - 1]))
            differing.append(QStringLiteral("filter %1 as \"%2\" (asked \"%3\")")
                                 .arg(n)
                                 .arg(printable(held), printable(m_namesAsked[n - 1])));
    }
    if (differing.isEmpty())
        return {};
    return QStringLiteral("The wheel holds %1.").arg(differing.join(QStringLiteral(", ")));
}

void ControllerWheel::returnAfterStore(int slot) {
    if (!m_returning)
        return;
    if (const Result result = run([&] { m_controller.moveTo(slot); }); !result.ok()) {
        endStoring(result);
        update();
    }
}

void ControllerWheel::resetMoves() {
    m_moving = false;
    m_readNamesWhenSettled = false;
}

void ControllerWheel::onDeviceLost() {
    if (m_moving)
        endMove(deviceProblem());
    update();
}

void ControllerWheel::readNamesAfterMove() {
    if (!m_controller.linkShownConnected())
        return;
    const Result result = run([this] { m_controller.readNamesAndPoll(); });
    if (!result.ok() && connecting())
        endConnecting(result);
    if (!result.ok() && m_storing)
        endStoring(result);
    update();
}

// The names are what the wheel sent, whoever asked for them. The identity tells which filter
// set is in, and so which focus offsets are its own: a carousel may have been changed while
// the wheel was disconnected.
void ControllerWheel::onNamesTaken() {
    m_names.clear();
    for (const QString& name : m_controller.state().filterNames)
        m_names.append(name);
    tellSlot();
    if (m_storing && !m_readNamesWhenSettled && !m_returning)
        namesStored();
    else if (!m_storing)
        m_storeOutcome = {}; // what a store said of the names is past
    if (std::exchange(m_recheckNames, false))
        QMetaObject::invokeMethod(
            this, [this] { run([this] { m_controller.getWheelId(); }); }, Qt::QueuedConnection);
    if (m_step == Step::ReadingNames) {
        m_step = Step::ReadingIdentity;
        QMetaObject::invokeMethod(this, &ControllerWheel::readIdentityAfterNames,
                                  Qt::QueuedConnection);
    }
    update();
}

void ControllerWheel::onNameReadFailed(const QString& reason) {
    tellSlot();
    if (m_recheckNames)
        endRecheck(reason);
    if (m_storing && !m_readNamesWhenSettled)
        endStoring(Result::failure(Status::Failed, reason));
    if (m_step == Step::ReadingNames)
        endConnecting(Result::failure(Status::Failed, reason));
    else
        emit notice(Severity::Warning, reason);
    update();
}

void ControllerWheel::readIdentityAfterNames() {
    if (m_step != Step::ReadingIdentity)
        return;
    m_identityIn = false;
    m_identityLimit.start();
    const Result result = run([this] { m_controller.getWheelId(); });
    if (!result.ok())
        endConnecting(result);
}

// Without the identity the wheel is connected all the same: its names are in.
void ControllerWheel::endIdentityStep(const QString& warning) {
    if (m_step != Step::ReadingIdentity)
        return;
    if (!m_identityIn)
        emit notice(Severity::Warning, warning);
    endConnecting({});
}

// While something serves the wheel, a connect made at the panel is followed as this face's
// own, from the moment the window shows it connected (its box may be open a while): its
// clients never see the placeholder names of a wheel whose names were not read.
void ControllerWheel::onConnectStepsBegun() {
    if (m_ownConnect || !m_served)
        return;
    m_connectOutcome = {};
    m_namesMissing = false;
    m_panelConnect = true;
    m_step = Step::Homing;
    update();
}

void ControllerWheel::onConnectStepsDone() {
    if (m_ownConnect || !m_panelConnect || m_step != Step::Homing || m_moving)
        return;
    endConnecting(
        Result::failure(Status::Failed, QStringLiteral("The home move could not be sent.")));
}

// Names sent at the panel are the wheel's once read back from it.
void ControllerWheel::onNamesSent() {
    if (m_served)
        m_readNamesWhenSettled = true;
}

// A Send Filter Data whose home was declined leaves no move to wait for.
void ControllerWheel::onBoxesChanged() {
    if (m_readNamesWhenSettled && !m_moving && connected() && !m_boxes.boxOpen()) {
        m_readNamesWhenSettled = false;
        QMetaObject::invokeMethod(this, &ControllerWheel::readNamesAfterMove, Qt::QueuedConnection);
    }
    update();
}

// The wheel is asked again what a client is served of it: its names (and with them its
// position), then its identity, then its position once more. Until then its slot is no
// position, and its names and identity are not served.
void ControllerWheel::recheck(const QString& why) {
    if (!connected() || connecting() || m_recheckLimit.isActive())
        return;
    m_recheckWhy = why;
    m_rechecking = Result::failure(Status::Failed, why);
    m_recheckNames = true;
    m_recheckIdentity = true;
    m_recheckPosition = false;
    m_recheckLimit.start();
    QMetaObject::invokeMethod(this, &ControllerWheel::recheckStep, Qt::QueuedConnection);
    update();
}

void ControllerWheel::recheckStep() {
    if (!m_recheckNames)
        return;
    if (const Result result = run([this] { m_controller.readNamesAndPoll(); }); !result.ok())
        endRecheck(result.text);
    update();
}

// A recheck that fails leaves what it was for: the next answer of the wheel starts another.
void ControllerWheel::endRecheck(const QString& failure) {
    m_recheckLimit.stop();
    m_recheckNames = m_recheckIdentity = m_recheckPosition = false;
    if (failure.isEmpty() || !connected())
        m_rechecking = {};
    else
        m_rechecking = Result::failure(
            Status::Failed, m_recheckWhy.section(u':', 0, 0) +
                                QStringLiteral(", and the wheel has not yet said all it was "
                                               "asked: ") +
                                failure);
}

// A connect that did not come through leaves the wheel disconnected; one made at the panel
// stays the panel's, but is not connected here until the names have come.
void ControllerWheel::endConnecting(const Result& outcome) {
    m_step = Step::Idle;
    m_identityLimit.stop();
    m_connectOutcome = outcome;
    if (!outcome.ok()) {
        emit notice(Severity::Error, outcome.text);
        if (m_panelConnect)
            m_namesMissing = m_controller.linkShownConnected();
        else if (m_controller.linkShownConnected())
            run([this] { m_controller.disconnectSteps(); });
    }
    update();
}

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_ControllerWheel.cpp"
