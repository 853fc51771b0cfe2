#include "Controller.h"

#include "Toolkit.h"
#include "link/CommError.h"
#include "link/SerialLink.h"
#include "link/Trace.h"

#include <QScopedValueRollback>

Controller::Controller(SerialLink& comm, Toolkit& toolkit, QObject* parent)
    : QObject(parent), m_comm(comm), m_boxes(toolkit), m_toolkit(*this, m_boxes) {
    m_tmrCheckLink.setObjectName(QStringLiteral("tmrCheckLink"));
    m_tmrGetFilter.setObjectName(QStringLiteral("tmrGetFilter"));
    m_tmrFlash.setObjectName(QStringLiteral("tmrFlash"));
    m_nameReadLimit.setSingleShot(true);
    m_nameReadLimit.setInterval(NameReadLimit);
    connect(&m_comm, &SerialLink::onComm, this, &Controller::commOnComm);
    connect(&m_comm, &SerialLink::deviceLost, this, &Controller::commDeviceLost);
    connect(&m_comm, &SerialLink::deviceRestored, this, [this] {
        const Publication publication(*this);
        m_deviceLostQuiet = false;
        markWheelChanged();
        m_sequencer.deviceRestored();
    });
    connect(&m_comm, &SerialLink::deviceArrived, this, [this] {
        const Publication publication(*this);
        markWheelChanged();
        m_sequencer.deviceArrived();
        emit deviceArrived();
    });
    connect(&m_nameReadLimit, &QTimer::timeout, this, &Controller::nameReadTimedOut);
    connect(&m_line, &Conversation::completionDue, this, &Controller::commCompletion);
    connect(&m_line, &Conversation::moveOverdue, this, &Controller::lineMoveOverdue);
    connect(&m_line, &Conversation::positionWanted, this, &Controller::linePositionWanted);
    connect(&m_line, &Conversation::moveSettled, this, &Controller::lineMoveSettled);
    connect(&m_line, &Conversation::moveFailed, this, &Controller::lineMoveFailed);
    connect(&m_line, &Conversation::silent, this, &Controller::lineSilent);
    connect(&m_tmrCheckLink, &IntervalTimer::timeout, this, &Controller::tmrCheckLinkTimer);
    connect(&m_tmrGetFilter, &IntervalTimer::timeout, this, &Controller::tmrGetFilterTimer);
    connect(&m_tmrFlash, &IntervalTimer::timeout, this, &Controller::tmrFlashTimer);
}

void Controller::formLoad() {
    const Publication publication(*this);
    m_s.connected = false;
    m_s.linkActive = false;
    m_s.commPortNumber = 1;
    openFirstPort();
    m_tmrCheckLink.stop();
    m_tmrCheckLink.setInterval(CheckLinkInterval);
    m_tmrGetFilter.stop();
    m_tmrGetFilter.setInterval(GetFilterDelay);
    m_tmrFlash.stop();
    m_tmrFlash.setInterval(FlashInterval);
    m_panel.renameFiltersVisible = false;
    m_panel.defineFiltersVisible = false;
    for (int i = 0; i < protocol::FilterCount; ++i)
        m_s.filterNames[i] = QStringLiteral("FILTER %1").arg(i + 1);
    m_s.wheelId = QStringLiteral("?");
    setFilterMenu();
    m_panel.menus[int(MenuItem::Exit)].enabled = true;
    showLinkState(false);
    markWheelChanged();
}

// Port 1 may be missing, forbidden or held by another program. The error is reported as an
// uncaught one would be, but the window still opens, disconnected with the port closed, so
// that another port can be chosen. The line settings, the output buffer and the threshold
// are set all the same: they are what every port opened later runs with.
void Controller::openFirstPort() {
    const auto reported = [this](auto&& step) {
        try {
            step();
            return true;
        } catch (const CommError& e) {
            m_toolkit.reportError(e.number(), e.description());
            return false;
        }
    };
    const bool portAccepted = reported([this] { m_comm.setCommPort(m_s.commPortNumber); });
    const bool settingsTaken = reported([this] {
        m_comm.setSettings(QString::fromLatin1(protocol::LineSettings));
        m_comm.setOutBufferSize(OutBufferSize);
    });
    if (portAccepted && settingsTaken)
        reported([this] { m_comm.setPortOpen(true); });
    m_comm.setRThreshold(1);
}

void Controller::setFilterMenu() {
    for (int n = 1; n <= protocol::FilterCount; ++n)
        m_panel.menus[int(filterMenuItem(n))].caption =
            QString::number(n) + u'=' + m_s.filterNames[n - 1];
    m_panel.menus[int(MenuItem::WheelID)].caption =
        QStringLiteral("Wheel I.D.= '") + m_s.wheelId + u'\'';
    changed();
}

void Controller::setWheelMenusEnabled(bool enabled) {
    for (MenuItem item : {MenuItem::WheelID, MenuItem::Filter1, MenuItem::Filter2,
                          MenuItem::Filter3, MenuItem::Filter4, MenuItem::Filter5, MenuItem::Home,
                          MenuItem::ReadFilterData, MenuItem::SetupFilters})
        m_panel.menus[int(item)].enabled = enabled;
    changed();
}

// Every user command starts a new chance to hear about a failing port: write errors are
// reported once until the user acts again, so timer ticks never stack up boxes.
bool Controller::beginIntent() {
    if (m_ended)
        return false;
    m_writeErrorReported = false;
    m_faceIntent = false;
    return true;
}

// A disabled item does nothing, whether chosen from its menu or by its shortcut key.
bool Controller::beginMenuIntent(MenuItem item) {
    return m_panel.menus[int(item)].enabled && beginIntent();
}

void Controller::mnuAboutBoxClick() {
    const Publication publication(*this);
    if (beginMenuIntent(MenuItem::AboutBox))
        emit aboutBoxRequested();
}

bool Controller::send(const QString& command) {
    try {
        m_comm.output(command);
    } catch (const CommError& e) {
        reportWriteError(e.number(), e.description());
        return false;
    }
    m_line.written(command);
    emit commandSent(command);
    return true;
}

// A timer's writes to a device that has gone fail unsaid: the link warning tells it. The
// user's own command is told its failure, even when the device went while its box was open.
void Controller::reportWriteError(int number, const QString& description) {
    if (m_writeErrorReported || (m_ticking && m_deviceLostQuiet))
        return;
    m_writeErrorReported = true;
    if (m_faceIntent) {
        trace::note(QStringLiteral("Error %1: %2").arg(number).arg(description));
        m_sequencer.writeFailed(number, description);
        return;
    }
    m_toolkit.reportError(number, description);
}

void Controller::tick(const std::function<void()>& steps) {
    const QScopedValueRollback ticking(m_ticking, true);
    steps();
}

void Controller::runUnattended(const std::function<void()>& steps) {
    const Publication publication(*this);
    if (m_ended)
        return;
    m_writeErrorReported = false;
    m_faceIntent = false;
    ++m_unattendedDepth;
    steps();
    --m_unattendedDepth;
    m_faceIntent = true;
}

bool Controller::portOpen() const {
    return m_comm.portOpen();
}

QString Controller::devicePath() const {
    return m_comm.devicePath();
}

std::optional<CommError> Controller::deviceProblem() const {
    return m_comm.deviceProblem();
}

bool Controller::deviceAwaitsChoice() const {
    return m_comm.deviceAwaitsChoice();
}

bool Controller::notConnectedMessage() {
    if (m_s.connected)
        return false;
    m_toolkit.messageBox(QStringLiteral("You must CONNECT first."));
    return true;
}

// Front-ends are told the display as it shows when lit: a flash's ticks change nothing of it.
void Controller::setDisplay(const QString& text) {
    if (text != m_panel.displayText && !m_tmrFlash.isActive())
        markWheelChanged();
    m_panel.displayText = text;
    changed();
}

QString Controller::litDisplay() const {
    return m_tmrFlash.isActive() ? m_s.savedDisplay : m_panel.displayText;
}

void Controller::setBusyPointer(bool busy) {
    m_panel.busyPointer = busy;
    changed();
}

void Controller::setWarningVisible(bool visible) {
    if (visible != m_panel.warningVisible)
        markWheelChanged();
    m_panel.warningVisible = visible;
    changed();
}

void Controller::setMenuCaption(MenuItem item, const QString& caption) {
    m_panel.menus[int(item)].caption = caption;
    changed();
}

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_Controller.cpp"
