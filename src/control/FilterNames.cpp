#include "Controller.h"
#include "Toolkit.h"
#include "link/SerialLink.h"

void Controller::mnuWheelIdClick() {
    const PanelUpdate update(*this);
    if (beginMenuIntent(MenuItem::WheelID))
        getWheelId();
}

void Controller::getWheelId() {
    if (m_s.connected)
        send(QString::fromLatin1(protocol::cmdIdentify));
}

// The poll is armed at once, so a position query follows whether or not the block is in.
void Controller::mnuReadFilterDataClick() {
    const PanelUpdate update(*this);
    if (!beginMenuIntent(MenuItem::ReadFilterData) || notConnectedMessage())
        return;
    readNamesAndPoll();
}

void Controller::readNamesAndPoll() {
    readFilterData();
    getFilter();
}

// The block has no marker of its own: the next receive event, held back until 40
// characters are in, is taken as the block.
void Controller::readFilterData() {
    if (!m_s.connected)
        return;
    m_s.filterData.clear();
    m_comm.setRThreshold(NameBlockThreshold);
    m_s.readingFilterData = true;
    send(QString::fromLatin1(protocol::cmdReadNames));
}

void Controller::mnuSetupFiltersClick() {
    const PanelUpdate update(*this);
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

namespace {
// A letter's capital, unless the wheel's 8-bit character set holds the letter but not its
// capital (micro sign, y with diaeresis): the wheel would store "?" for a letter it can hold.
char32_t capital(char32_t letter) {
    const char32_t upper = QChar::toUpper(letter);
    return protocol::fitsWire(letter) && !protocol::fitsWire(upper) ? letter : upper;
}

// Filled with blanks and cut to 8 whole characters, then capitals letter by letter: a
// whole-text upper-casing could lengthen the name (German sharp s becomes two letters).
QString typedFilterName(const QString& typed) {
    const QString cut =
        protocol::leftCharacters(typed + QString(protocol::NameLength, u' '), protocol::NameLength);
    QList<uint> letters = cut.toUcs4();
    for (uint& letter : letters)
        letter = capital(letter);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(letters.constData()),
                             letters.size());
}
} // namespace

void Controller::cmdRenameFiltersClick() {
    const PanelUpdate update(*this);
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
        takeTypedName(n, name);
    } else {
        m_toolkit.messageBox(QStringLiteral("Invalid Filter Number"));
    }
    setFilterMenu();
}

void Controller::takeTypedName(int filterNumber, const QString& typed) {
    m_s.filterNames[filterNumber - 1] = typedFilterName(typed);
}

void Controller::cmdDefineFiltersClick() {
    const PanelUpdate update(*this);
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
    send(m_s.sendData + QChar(13) + QChar(10));
    const int answer =
        m_toolkit.yesNoBox(QStringLiteral("Ready to HOME?  (DATA OK message should disappear.)"));
    if (answer == Toolkit::AnswerYes)
        homeWheel();
    m_tmrCheckLink.start();
}
