#include "Sequencer.h"

#include "Controller.h"
#include "StepTexts.h"
#include "rules/NameRules.h"
#include "text/Printable.h"

using Kind = StepOutcome::Kind;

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

// Names sent at the panel are the wheel's once read back from it.
void Sequencer::namesSent() {
    if (m_served)
        m_readNamesWhenSettled = true;
}
