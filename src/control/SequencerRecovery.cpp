#include "Sequencer.h"

#include "Controller.h"
#include "StepTexts.h"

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
