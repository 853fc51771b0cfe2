#include "Controller.h"

void Controller::publishPanel() {
    if (!m_panelChanged)
        return;
    m_panelChanged = false;
    emit panelChanged();
}

void Controller::PublishingToolkit::messageBox(const QString& prompt) {
    m_controller.publishPanel();
    m_toolkit.messageBox(prompt);
}

int Controller::PublishingToolkit::yesNoBox(const QString& prompt) {
    m_controller.publishPanel();
    return m_toolkit.yesNoBox(prompt);
}

QString Controller::PublishingToolkit::inputBox(const QString& prompt, const QString& title) {
    m_controller.publishPanel();
    return m_toolkit.inputBox(prompt, title);
}

void Controller::PublishingToolkit::beep() {
    m_controller.publishPanel();
    m_toolkit.beep();
}

void Controller::PublishingToolkit::reportError(int number, const QString& description) {
    m_controller.publishPanel();
    m_toolkit.reportError(number, description);
}

void Controller::PublishingToolkit::endProgram() {
    m_toolkit.endProgram();
}
