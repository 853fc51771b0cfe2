#include "Sequencer.h"

#include "Controller.h"
#include "WatchedToolkit.h"
#include "link/CommError.h"
#include "link/Trace.h"
#include "rules/NameRules.h"
#include "text/Printable.h"

#include <QPointer>

namespace {

using Kind = StepOutcome::Kind;

// A box's text breaks its lines with carriage returns; a client's message is one line.
QString oneLine(QString text) {
    return text.replace(u'\r', u' ');
}

StepOutcome failedWrite(int number, const QString& description) {
    return StepOutcome::failed(oneLine(QStringLiteral("Error %1: %2").arg(number).arg(description)),
                               number);
}

QStringList defaultNames() {
    QStringList names;
    for (int n = 1; n <= protocol::FilterCount; ++n)
        names.append(QStringLiteral("FILTER %1").arg(n));
    return names;
}

// A port's explanation begins with its reason; what follows (the devices found, how to map
// one) is for the panel's box.
QString firstParagraph(const QString& text) {
    return oneLine(text.section(QStringLiteral("\r\r"), 0, 0));
}

} // namespace

Sequencer::Sequencer(Controller& controller, WatchedToolkit& boxes)
    : m_controller(controller), m_boxes(boxes) {
    set(m_model.names, defaultNames());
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
template <typename Call> StepOutcome Sequencer::run(Call&& call, QStringList* told) {
    if (m_controller.ended())
        return StepOutcome::failed(QStringLiteral("The program is ending."));
    WatchedToolkit::Unattended outcome;
    m_controller.runUnattended([&] { outcome = m_boxes.unattended(std::forward<Call>(call)); });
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

// A port that could not be opened (its device was missing at start, say) is tried again; a
// device that went away is opened again by the port's own watch, once it is recognised.
StepOutcome Sequencer::openPort() {
    if (m_controller.portOpen())
        return {};
    if (const StepOutcome gone = deviceProblem(); !gone.ok())
        return gone;
    QString why;
    if (m_controller.reopenPort(&why)) {
        emit notice(Severity::Information,
                    QStringLiteral("Opened %1.").arg(m_controller.devicePath()));
        changed();
        return {};
    }
    return StepOutcome::failed(firstParagraph(why));
}

// The mode switch must reach the wheel, or nothing changes. Once connected, the wheel homes;
// connecting ends when its names have been read after the home move. Nothing of it is told
// before the steps are through: connected and connecting together, or neither.
StepOutcome Sequencer::connectWheel() {
    const Controller::Publication publication(m_controller);
    if (connected() || connecting())
        return {};
    if (const StepOutcome refused = busy(); !refused.ok())
        return refused;
    set(m_model.connectOutcome, {});
    set(m_doubt, {});
    if (m_controller.linkShownConnected()) {
        // Connected at the panel, where the names did not come: they are read now.
        set(m_model.namesMissing, false);
        m_panelConnect = true;
        set(m_model.step, ConnectStep::ReadingNames);
        readNamesAfterMove();
        return {};
    }
    if (const StepOutcome opened = openPort(); !opened.ok())
        return opened;
    m_panelConnect = false;
    bool wentAhead = false;
    const StepOutcome result = run([&] { wentAhead = m_controller.connectSteps(true); });
    if (wentAhead && !result.ok())
        run([&] { m_controller.disconnectSteps(); }); // half connected is not connected
    if (!wentAhead || !result.ok()) {
        set(m_model.step, ConnectStep::None);
        set(m_model.connectOutcome, {}); // told to the caller now, so not to those who ask later
        return result;
    }
    set(m_model.step, ConnectStep::Homing);
    return {};
}

// Asked while connecting, it ends connecting without an error: the client changed its mind.
StepOutcome Sequencer::disconnectWheel() {
    const Controller::Publication publication(m_controller);
    if (const StepOutcome refused = busy(); !refused.ok())
        return refused;
    set(m_model.connectOutcome, {});
    set(m_model.step, ConnectStep::None);
    m_identityLimit.stop();
    set(m_model.namesMissing, false);
    if (!m_controller.linkShownConnected())
        return {};
    const StepOutcome result = run([this] { m_controller.disconnectSteps(); });
    set(m_model.connectOutcome, {});
    return result;
}

StepOutcome Sequencer::goTo(int slot) {
    const Controller::Publication publication(m_controller);
    if (!connected())
        return refusal();
    if (slot < 1 || slot > protocol::FilterCount)
        return StepOutcome::failure(
            Kind::InvalidValue,
            QStringLiteral("Slot %1 is not one of 1 to %2.").arg(slot).arg(protocol::FilterCount));
    if (const StepOutcome refused = refusal(); !refused.ok())
        return refused;
    return askMove(Ask::GoTo, slot);
}

StepOutcome Sequencer::next() {
    const Controller::Publication publication(m_controller);
    if (const StepOutcome refused = refusal(); !refused.ok())
        return refused;
    return askMove(Ask::Next, 0);
}

StepOutcome Sequencer::back() {
    const Controller::Publication publication(m_controller);
    if (const StepOutcome refused = refusal(); !refused.ok())
        return refused;
    return askMove(Ask::Back, 0);
}

StepOutcome Sequencer::home() {
    const Controller::Publication publication(m_controller);
    if (const StepOutcome refused = refusal(); !refused.ok())
        return refused;
    return askMove(Ask::Home, 0);
}

StepOutcome Sequencer::readNames() {
    const Controller::Publication publication(m_controller);
    if (const StepOutcome refused = refusal(); !refused.ok())
        return refused;
    return run([this] { m_controller.readNamesAndPoll(); });
}

StepOutcome Sequencer::readIdentity() {
    const Controller::Publication publication(m_controller);
    if (const StepOutcome refused = refusal(); !refused.ok())
        return refused;
    return run([this] { m_controller.getWheelId(); });
}

// As Rename Filter takes a typed name, then Send Filter Data with its home move; the names
// are read back once the wheel has settled. Every name is checked before anything is sent.
StepOutcome Sequencer::storeNames(const QStringList& names) {
    const Controller::Publication publication(m_controller);
    if (!connected())
        return refusal();
    if (names.size() != protocol::FilterCount)
        return StepOutcome::failure(Kind::InvalidValue,
                                    QStringLiteral("The wheel holds %1 names; %2 were given.")
                                        .arg(protocol::FilterCount)
                                        .arg(names.size()));
    for (int n = 1; n <= protocol::FilterCount; ++n)
        if (const std::optional<QString> refused = namerules::refusal(names[n - 1]))
            return StepOutcome::failure(
                Kind::InvalidValue,
                QStringLiteral("The name of filter %1 cannot be stored: %2.").arg(n).arg(*refused));
    if (const StepOutcome refused = refusal(); !refused.ok())
        return refused;
    set(m_model.storeOutcome, {});
    m_namesAsked = names;
    if (!mayMoveNow() || m_pending) {
        // After the move under way (and a move asked before), which it then goes back to.
        if (m_pending)
            m_pending->beforeStore = true;
        m_storeWaiting = names;
        set(m_model.storing, true);
        return {};
    }
    return startStore(names);
}

StepOutcome Sequencer::startStore(const QStringList& names) {
    const int before = m_model.slot;
    m_storeRunning = true;
    set(m_model.storing, true);
    const StepOutcome result = run([&] { m_controller.storeTypedNames(names); });
    m_readNamesWhenSettled = result.ok();
    m_returnTo = result.ok() ? before : 0;
    if (!result.ok())
        endStoring(result);
    return result;
}

// Sent now, or kept to go once what the wheel is busy with is over; a later ask replaces it.
StepOutcome Sequencer::askMove(Ask ask, int slot) {
    if (mayMoveNow() && !m_pending)
        return sendMove(ask, slot);
    m_pending = Pending{ask, slot, !m_storeWaiting && !m_storeRunning};
    m_pendingLimit.start(limits().move);
    if (!m_askWhileWaiting.isActive())
        m_askWhileWaiting.start();
    set(m_model.moveOutcome, {});
    updateMoving();
    return {};
}

StepOutcome Sequencer::sendMove(Ask ask, int slot) {
    return run([&] {
        switch (ask) {
        case Ask::GoTo:
            m_controller.moveTo(slot);
            break;
        case Ask::Next:
            m_controller.stepForward();
            break;
        case Ask::Back:
            m_controller.stepBack();
            break;
        case Ask::Home:
            m_controller.homeWheel();
            break;
        }
    });
}

bool Sequencer::mayMoveNow() const {
    return connected() && !connecting() && !m_underWay && !m_storeRunning && !m_storeWaiting &&
           m_doubt.ok() && !m_recheckLimit.isActive();
}

// What waits goes once the wheel is free: the move asked, or the store of names, in the order
// they were asked. Called at the end of every event, before its change is told.
void Sequencer::goOn() {
    if (!connected() || connecting() || !m_doubt.ok() || m_underWay || m_storeRunning ||
        m_recheckLimit.isActive())
        return;
    if (m_pending && (m_pending->beforeStore || !m_storeWaiting)) {
        const Pending next = *std::exchange(m_pending, std::nullopt);
        m_pendingLimit.stop();
        if (const StepOutcome sent = sendMove(next.ask, next.slot); !sent.ok())
            endMove(sent);
        updateMoving();
        return;
    }
    if (m_storeWaiting)
        startStore(*std::exchange(m_storeWaiting, std::nullopt));
}

void Sequencer::endPending(const StepOutcome& outcome) {
    if (!m_pending)
        return;
    m_pending.reset();
    m_pendingLimit.stop();
    set(m_model.moveOutcome, outcome);
    emit notice(Severity::Error, outcome.text);
    updateMoving();
}

void Sequencer::updateMoving() {
    set(m_model.moving, m_underWay || m_pending.has_value());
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
    return StepOutcome::failed(firstParagraph(why), commerror::InvalidPort);
}

QStringList Sequencer::serialDevices() const {
    return m_controller.deviceChoices();
}

// Every move written is followed, whoever asked for it; the conversation with the wheel
// follows each to its own end, and the last one asked ends moving.
void Sequencer::moveSent(int move, int target) {
    m_lastMove = move;
    m_underWay = true;
    m_failureJustReported = false;
    set(m_model.moveOutcome, {});
    updateMoving();
    // A key pressed at the window during a store: the store does not go back over it.
    if (m_storeRunning && !m_controller.runningUnattended() && target != 0)
        m_returnTo = 0;
}

void Sequencer::moveSettled(int move, int slot) {
    if (!m_underWay || move != m_lastMove)
        return;
    set(m_model.slot, slot);
    settle();
}

// A move asked before the last one that fails is said, and the last one is still followed.
void Sequencer::moveFailed(int move, const QString& reason, int slot, bool unanswered) {
    if (!m_underWay)
        return;
    if (move != m_lastMove) {
        emit notice(Severity::Warning, reason);
        return;
    }
    if (slot > 0)
        set(m_model.slot, slot);
    m_failureJustReported = slot > 0;
    endMove(StepOutcome::failed(reason), unanswered);
    // A wheel that stands still has a slot: it is asked at once rather than at the next poll.
    if (slot == 0 && m_served && connected())
        run([this] { m_controller.askPosition(); });
}

// Answers to the sequencer's own questions: the identity, while connecting or asking again. A
// "!" that may end a move is checked against the wheel's position at once while the wheel is
// served; the window alone waits for the next poll, as it always has.
void Sequencer::replyTaken(const Reply& reply) {
    using protocol::ReplyKind;
    const ReplyKind kind = reply.frame.kind;
    if (kind == ReplyKind::CommandDone && reply.endsMove() && m_underWay && m_served)
        run([this] { m_controller.askPosition(); });
    if (reply.answers == Awaits::Identity && m_recheckIdentity && !m_recheckNames) {
        m_recheckIdentity = false;
        m_recheckPosition = true;
        if (kind != ReplyKind::Identity) // the letter arms the position poll; nothing else does
            run([this] { m_controller.askPosition(); });
    }
    if (reply.answers != Awaits::Identity || m_model.step != ConnectStep::ReadingIdentity)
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
void Sequencer::positionReported(int slot) {
    set(m_model.slot, slot);
    if (!m_doubt.ok())
        broughtBack();
    if (!m_underWay && !std::exchange(m_failureJustReported, false))
        set(m_model.moveOutcome, {});
    if (m_model.step == ConnectStep::ReadingIdentity && m_identityIn)
        endConnecting({});
    if (m_recheckPosition && !m_recheckNames && !m_recheckIdentity)
        endRecheck();
    else if (!m_model.rechecking.ok() && !m_recheckLimit.isActive())
        recheck(m_recheckWhy); // the wheel answers again after a recheck it did not finish
}

// The slot is told with the name the wheel holds there: when the names are read next, once
// they are in.
void Sequencer::settle() {
    m_underWay = false;
    updateMoving();
    m_slotNoticeDue = true;
    if (m_model.step != ConnectStep::Homing && !m_readNamesWhenSettled)
        tellSlot();
    if (std::exchange(m_returning, false))
        endStoring({Kind::Ok, 0, m_storeNote});
    if (m_model.step == ConnectStep::Homing || m_readNamesWhenSettled) {
        m_readNamesWhenSettled = false;
        if (m_model.step == ConnectStep::Homing)
            set(m_model.step, ConnectStep::ReadingNames);
        // Once the reply that brought the position is handled.
        later([this] { readNamesAfterMove(); });
    }
}

void Sequencer::tellSlot() {
    if (!std::exchange(m_slotNoticeDue, false) || m_model.slot < 1)
        return;
    emit notice(Severity::Information,
                QStringLiteral("At slot %1 (%2).")
                    .arg(m_model.slot)
                    .arg(namerules::shown(m_model.names.value(m_model.slot - 1))));
}

// A move that waits goes all the same, and so does a store that waits for this move. The user
// of a connect asked for no move: its home move's failure is told as the connect's.
void Sequencer::endMove(const StepOutcome& outcome, bool unanswered) {
    m_underWay = false;
    m_readNamesWhenSettled = false;
    set(m_model.moveOutcome, outcome);
    updateMoving();
    if (connecting())
        endConnecting(unanswered ? homeUnanswered() : outcome);
    else
        emit notice(Severity::Error, outcome.text);
    if (m_storeRunning)
        endStoring(outcome);
}

StepOutcome Sequencer::homeUnanswered() const {
    return StepOutcome::failed(
        QStringLiteral("The wheel did not answer the connect's home move: it reported neither "
                       "the end of the move within %1 s nor where it is.")
            .arg(double(m_controller.line().moveLimit().count()) / 1000.0));
}

void Sequencer::resetMoves() {
    m_underWay = false;
    m_readNamesWhenSettled = false;
    m_pending.reset();
    m_pendingLimit.stop();
    m_storeWaiting.reset();
    updateMoving();
}

void Sequencer::endStoring(const StepOutcome& outcome) {
    m_storeRunning = false;
    set(m_model.storing, m_storeWaiting.has_value());
    m_returning = false;
    m_returnTo = 0;
    set(m_model.storeOutcome, outcome);
}

// Read back from the wheel. A store asked here ends with the wheel back at the slot it was
// at, and says where what the wheel holds is not what was asked.
void Sequencer::namesStored() {
    const QString note = heldOtherwise();
    const int back = std::exchange(m_returnTo, 0);
    // A move asked during the store goes instead.
    if (back < 1 || back == m_model.slot || m_pending) {
        endStoring({Kind::Ok, 0, note});
        return;
    }
    m_storeNote = note;
    m_returning = true;
    later([this, back] { returnAfterStore(back); });
}

QString Sequencer::heldOtherwise() const {
    QStringList differing;
    for (int n = 1; n <= protocol::FilterCount && n <= m_namesAsked.size(); ++n) {
        const QString held = namerules::shown(m_model.names.value(n - 1));
        if (held != namerules::shown(m_namesAsked[n - 1]))
            differing.append(QStringLiteral("filter %1 as \"%2\" (asked \"%3\")")
                                 .arg(n)
                                 .arg(printable(held), printable(m_namesAsked[n - 1])));
    }
    if (differing.isEmpty())
        return {};
    return QStringLiteral("The wheel holds %1.").arg(differing.join(QStringLiteral(", ")));
}

void Sequencer::returnAfterStore(int slot) {
    if (!m_returning)
        return;
    if (const StepOutcome result = run([&] { m_controller.moveTo(slot); }); !result.ok())
        endStoring(result);
}

void Sequencer::readNamesAfterMove() {
    if (!m_controller.linkShownConnected())
        return;
    const StepOutcome result = run([this] { m_controller.readNamesAndPoll(); });
    if (!result.ok() && connecting())
        endConnecting(result);
    if (!result.ok() && m_model.storing)
        endStoring(result);
}

// The names are what the wheel sent, whoever asked for them. The identity tells which filter
// set is in, and so which focus offsets are its own: a carousel may have been changed while
// the wheel was disconnected.
void Sequencer::namesTaken(const QStringList& names) {
    set(m_model.names, names);
    tellSlot();
    if (m_model.storing && !m_readNamesWhenSettled && !m_returning)
        namesStored();
    else if (!m_model.storing)
        set(m_model.storeOutcome, {}); // what a store said of the names is past
    if (std::exchange(m_recheckNames, false))
        later([this] { run([this] { m_controller.getWheelId(); }); });
    if (m_model.step == ConnectStep::ReadingNames) {
        set(m_model.step, ConnectStep::ReadingIdentity);
        later([this] { readIdentityAfterNames(); });
    }
}

void Sequencer::nameReadFailed(const QString& reason) {
    tellSlot();
    if (m_recheckNames)
        endRecheck(reason);
    if (m_model.storing && !m_readNamesWhenSettled)
        endStoring(StepOutcome::failed(reason));
    if (m_model.step == ConnectStep::ReadingNames)
        endConnecting(StepOutcome::failed(reason));
    else
        emit notice(Severity::Warning, reason);
}

void Sequencer::readIdentityAfterNames() {
    if (m_model.step != ConnectStep::ReadingIdentity)
        return;
    m_identityIn = false;
    m_identityLimit.start();
    if (const StepOutcome result = run([this] { m_controller.getWheelId(); }); !result.ok())
        endConnecting(result);
}

// Without the identity the wheel is connected all the same: its names are in.
void Sequencer::endIdentityStep(const QString& warning) {
    if (m_model.step != ConnectStep::ReadingIdentity)
        return;
    if (!m_identityIn)
        emit notice(Severity::Warning, warning);
    endConnecting({});
}

// While something serves the wheel, a connect made at the panel is followed as one asked
// here, from the moment the window shows it connected (its box may be open a while): clients
// never see the placeholder names of a wheel whose names were not read.
void Sequencer::connectStepsBegun() {
    if (!m_served || m_controller.runningUnattended())
        return;
    set(m_model.connectOutcome, {});
    set(m_model.namesMissing, false);
    m_panelConnect = true;
    set(m_model.step, ConnectStep::Homing);
}

void Sequencer::connectStepsDone() {
    if (m_controller.runningUnattended() || !m_panelConnect ||
        m_model.step != ConnectStep::Homing || m_underWay)
        return;
    endConnecting(StepOutcome::failed(QStringLiteral("The home move could not be sent.")));
}

// Names sent at the panel are the wheel's once read back from it.
void Sequencer::namesSent() {
    if (m_served)
        m_readNamesWhenSettled = true;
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

// Whatever was under way ends with the device's error; a connect too, whichever step it was at:
// a wheel whose device went away is not connected.
void Sequencer::deviceLost() {
    m_bringBack.stop();
    set(m_doubt, {});
    if (m_underWay)
        endMove(deviceProblem());
    if (connecting())
        endConnecting(deviceProblem());
    endPending(deviceProblem());
    m_storeWaiting.reset();
    if (m_model.storing && !m_storeRunning)
        endStoring(deviceProblem());
}

void Sequencer::silent() {
    doubt(QStringLiteral("it did not answer a question within %1 s, and nothing else came from "
                         "it")
              .arg(Conversation::AnswerTime.count() / 1000.0));
}

// Once the wheel has gone quiet while served, its slot is no longer a fact: it may have lost its
// power and come back at its home, out of serial mode. It is asked, again and again, to take
// commands and say where it is, without being moved; a move asked meanwhile waits for that.
void Sequencer::doubt(const QString& why) {
    if (!m_served || !connected() || connecting() || !m_doubt.ok() || !deviceProblem().ok())
        return;
    set(m_doubt,
        StepOutcome::failed(QStringLiteral("The wheel does not answer (%1): where it is, is not "
                                           "known until it does. It is asked every %2 s to take "
                                           "commands again.")
                                .arg(why)
                                .arg(BringBackEvery.count() / 1000.0)));
    emit notice(Severity::Warning, m_doubt.text);
    m_bringBack.start();
    later([this] { bringBack(); });
}

void Sequencer::bringBack() {
    if (m_doubt.ok() || !connected()) {
        m_bringBack.stop();
        return;
    }
    run([this] { m_controller.bringBack(); });
}

// It answers where it is: its names and identity are asked again before they are served.
void Sequencer::broughtBack() {
    m_bringBack.stop();
    set(m_doubt, {});
    emit notice(Severity::Information,
                QStringLiteral("The wheel answers again, at slot %1: it was asked to take commands "
                               "again without being moved.")
                    .arg(m_model.slot));
    recheck(QStringLiteral("The wheel answers again after it went quiet: it is asked again "
                           "which names it holds and which filter set is in."));
}

void Sequencer::deviceRestored() {
    emit notice(
        Severity::Information,
        QStringLiteral("The device %1 is back and open again.").arg(m_controller.devicePath()));
    if (m_served)
        recheck(QStringLiteral("The device came back: the wheel is asked again where it is, which "
                               "names it holds and which filter set is in."));
}

void Sequencer::deviceArrived() {
    emit notice(Severity::Information, QStringLiteral("Opened %1.").arg(m_controller.devicePath()));
}

// The wheel is asked again what a client is served of it: its names (and with them its
// position), then its identity, then its position once more. Until then its slot is no
// position, and its names and identity are not served. The window alone asks nothing of its
// own: it shows what the wheel says next.
void Sequencer::recheck(const QString& why) {
    if (!connected() || connecting() || m_recheckLimit.isActive())
        return;
    m_recheckWhy = why;
    set(m_model.rechecking, StepOutcome::failed(why));
    m_recheckNames = true;
    m_recheckIdentity = true;
    m_recheckPosition = false;
    m_recheckLimit.start();
    later([this] { recheckStep(); });
}

void Sequencer::recheckStep() {
    if (!m_recheckNames)
        return;
    if (const StepOutcome result = run([this] { m_controller.readNamesAndPoll(); }); !result.ok())
        endRecheck(result.text);
}

// A recheck that fails leaves what it was for: the next answer of the wheel starts another.
void Sequencer::endRecheck(const QString& failure) {
    m_recheckLimit.stop();
    m_recheckNames = m_recheckIdentity = m_recheckPosition = false;
    if (failure.isEmpty() || !connected())
        set(m_model.rechecking, {});
    else
        set(m_model.rechecking,
            StepOutcome::failed(
                m_recheckWhy.section(u':', 0, 0) +
                QStringLiteral(", and the wheel has not yet said all it was asked: ") + failure));
}

// A connect that did not come through leaves the wheel disconnected; one made at the panel
// stays the panel's, but is not connected for front-ends until the names have come.
void Sequencer::endConnecting(const StepOutcome& outcome) {
    set(m_model.step, ConnectStep::None);
    m_identityLimit.stop();
    set(m_model.connectOutcome, outcome);
    if (outcome.ok())
        return;
    emit notice(Severity::Error, outcome.text);
    if (m_panelConnect)
        set(m_model.namesMissing, m_controller.linkShownConnected());
    else if (m_controller.linkShownConnected())
        run([this] { m_controller.disconnectSteps(); });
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
