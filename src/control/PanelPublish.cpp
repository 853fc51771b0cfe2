#include "Controller.h"

#include <QScopedValueRollback>

// What waits for the wheel goes first, so that a change is told with what followed from it. The
// window's panel then, before front-ends: they find the window showing what they are told.
void Controller::publish() {
    m_sequencer.goOn();
    publishPanel();
    if (!std::exchange(m_wheelChanged, false))
        return;
    m_sequencer.tellTransitions();
    emit wheelChanged();
}

void Controller::publishPanel() {
    if (std::exchange(m_panelChanged, false))
        emit panelChanged();
}

namespace {

// A box runs an event loop of its own: what is handled while it is open is published as it is
// handled, as between events.
// A box answered unattended stands over nothing, and publishes nothing: an intent of a
// front-end is published whole when it ends.
template <typename Show> auto shown(Controller& controller, int& depth, Show&& show) {
    if (!controller.boxes().answeringUnattended())
        controller.publishNow();
    const QScopedValueRollback outside(depth, 0);
    return show();
}

} // namespace

void Controller::PublishingToolkit::messageBox(const QString& prompt) {
    shown(m_controller, m_controller.m_publicationDepth, [&] { m_toolkit.messageBox(prompt); });
}

int Controller::PublishingToolkit::yesNoBox(const QString& prompt) {
    return shown(m_controller, m_controller.m_publicationDepth,
                 [&] { return m_toolkit.yesNoBox(prompt); });
}

QString Controller::PublishingToolkit::inputBox(const QString& prompt, const QString& title) {
    return shown(m_controller, m_controller.m_publicationDepth,
                 [&] { return m_toolkit.inputBox(prompt, title); });
}

// The display shows the error as it sounds; front-ends hear of the reply once it is applied.
void Controller::PublishingToolkit::beep() {
    m_controller.publishPanel();
    m_toolkit.beep();
}

void Controller::PublishingToolkit::reportError(int number, const QString& description) {
    shown(m_controller, m_controller.m_publicationDepth,
          [&] { m_toolkit.reportError(number, description); });
}

void Controller::PublishingToolkit::endProgram() {
    m_toolkit.endProgram();
}
