#include "Controller.h"
#include "Toolkit.h"
#include "link/SerialLink.h"
#include "rules/NameRules.h"

void Controller::mnuWheelIdClick() {
    const Publication publication(*this);
    if (beginMenuIntent(MenuItem::WheelID))
        getWheelId();
}

void Controller::getWheelId() {
    if (m_s.connected)
        send(QString::fromLatin1(protocol::cmdIdentify));
}

// The poll is armed at once, so a position query follows whether or not the block is in.
void Controller::mnuReadFilterDataClick() {
    const Publication publication(*this);
    if (!beginMenuIntent(MenuItem::ReadFilterData) || notConnectedMessage())
        return;
    readNamesAndPoll();
}

void Controller::readNamesAndPoll() {
    readFilterData();
    getFilter();
}

// The block has no marker of its own: it is the 40 characters that answer the read, which
// the conversation with the wheel cuts out of what arrives.
void Controller::readFilterData() {
    if (!m_s.connected)
        return;
    m_s.filterData.clear();
    // Reading once the read is on its way: a write that fails (and its box) reads nothing.
    if (!send(QString::fromLatin1(protocol::cmdReadNames))) {
        const QString reason = QStringLiteral("The name read could not be sent.");
        emit nameReadFailed(reason);
        m_sequencer.nameReadFailed(reason);
        return;
    }
    m_s.readingFilterData = true;
    m_nameReadLimit.start();
}

void Controller::mnuSetupFiltersClick() {
    const Publication publication(*this);
    if (beginMenuIntent(MenuItem::SetupFilters))
        toggleSetupMode();
}

void Controller::toggleSetupMode() {
    const bool entering = !m_s.setupMode;
    setMenuCaption(MenuItem::SetupFilters,
                   entering ? QStringLiteral("End Filter Setup") : QStringLiteral("Setup Filters"));
    m_panel.renameFiltersVisible = entering;
    m_panel.defineFiltersVisible = entering;
    m_s.setupMode = entering;
    changed();
}

void Controller::cmdRenameFiltersClick() {
    const Publication publication(*this);
    if (!beginIntent())
        return;
    const QString answer = m_toolkit.inputBox(QStringLiteral("Which filter number to rename?"),
                                              QStringLiteral("Rename Filter"));
    const QString digit = answer.left(1);
    const int n = digit.size() == 1 && digit.at(0) >= u'1' && digit.at(0) <= u'5'
                      ? digit.at(0).digitValue()
                      : 0;
    if (n > 0) {
        const QString name = m_toolkit.inputBox(QStringLiteral("New Filter Name?"),
                                                QStringLiteral("Enter Filter Name"));
        // A line end or another control character would end the data message inside the
        // name and send the rest to the wheel as commands.
        if (const std::optional<QString> refused = namerules::refusal(name))
            m_toolkit.messageBox(QStringLiteral("Invalid Filter Name") + QChar(13) + QChar(13) +
                                 *refused + u'.');
        else
            m_s.filterNames[n - 1] = namerules::stored(name);
    } else {
        m_toolkit.messageBox(QStringLiteral("Invalid Filter Number"));
    }
    setFilterMenu();
}

void Controller::storeTypedNames(const QStringList& typed) {
    for (int n = 1; n <= protocol::FilterCount && n <= typed.size(); ++n)
        m_s.filterNames[n - 1] = namerules::stored(typed[n - 1]);
    setFilterMenu();
    sendFilterData();
}

void Controller::cmdDefineFiltersClick() {
    const Publication publication(*this);
    if (!beginIntent() || !m_s.connected)
        return;
    sendFilterData();
}

// The watchdog sleeps through both boxes and starts a fresh period afterwards.
void Controller::sendFilterData() {
    m_tmrCheckLink.stop();
    m_s.sendData = protocol::nameLoadData(m_s.filterNames);
    m_toolkit.messageBox(QStringLiteral("O.K. to SEND?"));
    if (const auto load = protocol::loadCommand(m_s.wheelId))
        send(*load);
    if (send(m_s.sendData + QChar(13) + QChar(10)))
        m_sequencer.namesSent();
    const int answer =
        m_toolkit.yesNoBox(QStringLiteral("Ready to HOME?  (DATA OK message should disappear.)"));
    if (answer == Toolkit::AnswerYes)
        homeWheel();
    m_tmrCheckLink.start();
}
