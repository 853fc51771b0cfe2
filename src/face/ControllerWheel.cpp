#include "ControllerWheel.h"

#include "control/Controller.h"
#include "control/WatchedToolkit.h"
#include "link/Printable.h"
#include "link/SerialLink.h"
#include "link/Trace.h"

#include <QScopedValueRollback>

namespace {

using Result = FilterWheel::Result;
using Status = FilterWheel::Status;

Result failedWrite(const WatchedToolkit::Error& error) {
    return Result::failure(Status::Failed,
                           QStringLiteral("Error %1: %2").arg(error.number).arg(error.description),
                           error.number);
}

QString trimmed(QString name) {
    while (name.endsWith(u' '))
        name.chop(1);
    return name;
}

} // namespace

ControllerWheel::ControllerWheel(Controller& controller, WatchedToolkit& boxes, QObject* parent)
    : FilterWheel(parent), m_controller(controller), m_boxes(boxes) {
    m_connectLimit.setSingleShot(true);
    m_connectLimit.setInterval(DefaultConnectLimit);
    m_moveLimit.setSingleShot(true);
    m_moveLimit.setInterval(DefaultMoveLimit);
    connect(&m_connectLimit, &QTimer::timeout, this, [this] {
        endConnecting(Result::failure(
            Status::Failed, QStringLiteral("The wheel did not answer within %1 s: connecting ended "
                                           "without its filter names.")
                                .arg(m_connectLimit.interval() / 1000.0)));
    });
    connect(&m_moveLimit, &QTimer::timeout, this, [this] {
        endMove(Result::failure(Status::Failed,
                                QStringLiteral("The wheel did not report the end of the move "
                                               "within %1 s.")
                                    .arg(m_moveLimit.interval() / 1000.0)));
    });
    connect(&controller, &Controller::moveSent, this, &ControllerWheel::onMoveSent);
    connect(&controller, &Controller::replyTaken, this, &ControllerWheel::onReply);
    connect(&controller, &Controller::positionReported, this, &ControllerWheel::onPosition);
    connect(&controller, &Controller::namesTaken, this, &ControllerWheel::onNamesTaken);
    connect(&controller, &Controller::panelChanged, this, &ControllerWheel::update);
    connect(&controller, &Controller::unattendedError, this,
            [this](int number, const QString& description) {
                emit notice(Severity::Error,
                            QStringLiteral("Error %1: %2").arg(number).arg(description));
            });
    connect(&controller.m_comm, &SerialLink::deviceLost, this, &ControllerWheel::onDeviceLost);
    connect(&controller.m_comm, &SerialLink::deviceRestored, this, [this] {
        emit notice(Severity::Information,
                    QStringLiteral("The device %1 is back and open again.").arg(device()));
        update();
    });
    m_boxes.setObserver([this](WatchedToolkit::Shown kind, const QString& text) {
        emit notice(kind == WatchedToolkit::Shown::Error ? Severity::Error : Severity::Warning,
                    QString(text).replace(u'\r', u' '));
    });
    m_shown = snapshot();
}

// The controller's steps as an intent of this face: no box opens, and the first error that
// a box would have shown is the result. Write errors that come later, from the timers, are
// not shown in a box either, until the panel's user acts again.
template <typename Call> Result ControllerWheel::run(Call&& call, QStringList* told) {
    Controller& c = m_controller;
    if (c.m_ended)
        return Result::failure(Status::Failed, QStringLiteral("The program is ending."));
    WatchedToolkit::Unattended outcome;
    {
        const Controller::PanelUpdate published(c);
        c.m_writeErrorReported = false;
        c.m_faceIntent = false;
        outcome = m_boxes.unattended(std::forward<Call>(call));
        c.m_faceIntent = true;
    }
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

// The mode switch must reach the wheel, or nothing changes. Once connected, the wheel homes;
// connecting ends when its names have been read after the home move.
Result ControllerWheel::connectWheel() {
    if (connected() || connecting())
        return {};
    if (const Result busy = panelBusy(); !busy.ok())
        return busy;
    m_connectOutcome = {};
    bool wentAhead = false;
    Result result;
    {
        // Shown once the steps are through: connected and connecting together, or neither,
        // never connected and settled before the wheel has homed.
        const QScopedValueRollback hold(m_holdUpdates, true);
        result = run([&] { wentAhead = m_controller.connectSteps(true); });
        if (wentAhead && !result.ok())
            run([&] { m_controller.disconnectSteps(); }); // half connected is not connected
    }
    if (!wentAhead || !result.ok()) {
        update();
        return result; // told to the caller now, so not to those who ask later
    }
    m_step = Step::Homing;
    m_connectLimit.start();
    update();
    return {};
}

// Asked while connecting, it ends connecting without an error: the client changed its mind.
Result ControllerWheel::disconnectWheel() {
    if (const Result busy = panelBusy(); !busy.ok())
        return busy;
    m_connectOutcome = {};
    m_step = Step::Idle;
    m_connectLimit.stop();
    if (!connected()) {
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
// are read back once the wheel has settled.
Result ControllerWheel::storeNames(const QStringList& names) {
    if (!connected())
        return refusal();
    if (names.size() != SlotCount)
        return Result::failure(Status::InvalidValue,
                               QStringLiteral("The wheel holds %1 names; %2 were given.")
                                   .arg(SlotCount)
                                   .arg(names.size()));
    if (const Result refused = refusal(); !refused.ok())
        return refused;
    const Result result = run([&] {
        for (int n = 1; n <= SlotCount; ++n)
            m_controller.takeTypedName(n, names[n - 1]);
        m_controller.setFilterMenu();
        m_controller.sendFilterData();
    });
    m_readNamesWhenSettled = result.ok();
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
    const Result result = run(
        [&] {
            Controller& c = m_controller;
            c.m_s.oldCommPort = c.m_s.commPortNumber;
            c.changePort(QString::number(port));
        },
        &told);
    if (!result.ok() || told.isEmpty())
        return result;
    return Result::failure(Status::Failed, QString(told.first()).replace(u'\r', u' '), 8002);
}

bool ControllerWheel::connected() const {
    return m_controller.m_linkShownConnected;
}

QStringList ControllerWheel::names() const {
    QStringList list;
    for (const QString& name : m_controller.m_s.filterNames)
        list.append(name);
    return list;
}

QString ControllerWheel::identity() const {
    return m_controller.m_s.wheelId;
}

bool ControllerWheel::linkAnswers() const {
    return !m_controller.m_panel.warningVisible && !m_controller.m_comm.deviceProblem();
}

QString ControllerWheel::device() const {
    return m_controller.m_comm.devicePath();
}

Result ControllerWheel::deviceProblem() const {
    const std::optional<CommError> problem = m_controller.m_comm.deviceProblem();
    if (!problem)
        return {};
    return failedWrite({problem->number(), problem->description()});
}

int ControllerWheel::port() const {
    return m_controller.m_s.commPortNumber;
}

ControllerWheel::Snapshot ControllerWheel::snapshot() const {
    return {
        connected(), connecting(),          moving(), slot(), names(), identity(), linkAnswers(),
        device(),    !deviceProblem().ok(), port()};
}

// Disconnected, from here or at the panel: no move is followed any more, and a connect
// under way has ended.
void ControllerWheel::update() {
    if (m_holdUpdates)
        return;
    if (!connected()) {
        if (m_moving)
            resetMoves();
        if (m_step != Step::Idle) {
            m_step = Step::Idle;
            m_connectLimit.stop();
            m_connectOutcome =
                Result::failure(Status::Failed, QStringLiteral("Disconnected while connecting."));
        }
    }
    const Snapshot now = snapshot();
    if (now == m_shown)
        return;
    const Snapshot before = std::exchange(m_shown, now);
    tellTransitions(before, now);
    emit changed();
}

void ControllerWheel::tellTransitions(const Snapshot& before, const Snapshot& now) {
    if (!before.connected && now.connected)
        emit notice(Severity::Information, QStringLiteral("Connected on %1.").arg(now.device));
    if (before.connected && !now.connected)
        emit notice(Severity::Information, QStringLiteral("Disconnected."));
    if (before.linkAnswers && !now.linkAnswers)
        emit notice(Severity::Warning,
                    now.deviceGone ? QStringLiteral("Link lost: %1").arg(deviceProblem().text)
                                   : QStringLiteral("Link lost: the wheel has not answered for a "
                                                    "whole watchdog period."));
    if (!before.linkAnswers && now.linkAnswers)
        emit notice(Severity::Information, QStringLiteral("Link back."));
}

void ControllerWheel::onMoveSent() {
    ++m_movesAsked;
    m_moving = true;
    m_awaitingReport = false;
    m_moveOutcome = {};
    m_moveLimit.start();
    update();
}

// Replies are not matched to commands: each end of a wait ends the oldest move still under
// way. When the last one has ended, the position poll that follows "*" gives the slot.
void ControllerWheel::onReply(protocol::ReplyKind kind) {
    using protocol::ReplyKind;
    if (m_step == Step::ReadingIdentity &&
        (kind == ReplyKind::Identity || kind == ReplyKind::NoIdentity)) {
        // Once the controller has taken the letter, which it does after this signal.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_step == Step::ReadingIdentity)
                    endConnecting({});
            },
            Qt::QueuedConnection);
        return;
    }
    if (m_movesAsked == 0 ||
        (kind != ReplyKind::MoveDone && kind != ReplyKind::CommandDone && kind != ReplyKind::Error))
        return;
    if (--m_movesAsked > 0)
        return;
    if (kind == ReplyKind::MoveDone)
        m_awaitingReport = true;
    else if (kind == ReplyKind::CommandDone)
        settle();
    else
        endMove(Result::failure(Status::Failed,
                                QStringLiteral("The wheel answered the move with the error "
                                               "\"%1\".")
                                    .arg(printable(m_controller.m_s.replyText.left(4)))));
}

void ControllerWheel::onPosition(int filterNumber) {
    m_slot = filterNumber;
    if (m_moving && m_awaitingReport)
        settle();
    update();
}

void ControllerWheel::settle() {
    m_moving = false;
    m_awaitingReport = false;
    m_moveLimit.stop();
    if (m_slot > 0)
        emit notice(Severity::Information,
                    QStringLiteral("At slot %1 (%2).")
                        .arg(m_slot)
                        .arg(trimmed(m_controller.m_s.filterNames[m_slot - 1])));
    if (m_step == Step::Homing || m_readNamesWhenSettled) {
        m_readNamesWhenSettled = false;
        if (m_step == Step::Homing)
            m_step = Step::ReadingNames;
        // As an event of its own, once the reply that brought the position is handled.
        QMetaObject::invokeMethod(this, &ControllerWheel::readNamesAfterMove, Qt::QueuedConnection);
    }
    update();
}

void ControllerWheel::endMove(const Result& outcome) {
    resetMoves();
    m_moveOutcome = outcome;
    emit notice(Severity::Error, outcome.text);
    if (connecting())
        endConnecting(outcome);
    update();
}

void ControllerWheel::resetMoves() {
    m_movesAsked = 0;
    m_moving = false;
    m_awaitingReport = false;
    m_readNamesWhenSettled = false;
    m_moveLimit.stop();
}

void ControllerWheel::onDeviceLost() {
    if (m_moving)
        endMove(deviceProblem());
    update();
}

void ControllerWheel::readNamesAfterMove() {
    if (!connected())
        return;
    const Result result = run([this] { m_controller.readNamesAndPoll(); });
    if (!result.ok() && connecting())
        endConnecting(result);
}

// The identity tells which filter set is in, and so which focus offsets are its own: a
// carousel may have been changed while the wheel was disconnected.
void ControllerWheel::onNamesTaken() {
    if (m_step == Step::ReadingNames) {
        m_step = Step::ReadingIdentity;
        QMetaObject::invokeMethod(this, &ControllerWheel::readIdentityAfterNames,
                                  Qt::QueuedConnection);
    }
    update();
}

void ControllerWheel::readIdentityAfterNames() {
    if (m_step != Step::ReadingIdentity)
        return;
    const Result result = run([this] { m_controller.getWheelId(); });
    if (!result.ok())
        endConnecting(result);
}

// A connect that did not come through leaves the wheel disconnected.
void ControllerWheel::endConnecting(const Result& outcome) {
    m_step = Step::Idle;
    m_connectLimit.stop();
    m_connectOutcome = outcome;
    if (!outcome.ok()) {
        emit notice(Severity::Error, outcome.text);
        if (connected())
            run([this] { m_controller.disconnectSteps(); });
    }
    update();
}

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_ControllerWheel.cpp"
#include "moc_FilterWheel.cpp"
