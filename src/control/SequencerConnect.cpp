#include "Sequencer.h"

#include "Controller.h"
#include "StepTexts.h"

using steptext::firstParagraph;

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
