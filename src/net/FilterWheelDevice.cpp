#include "FilterWheelDevice.h"

#include "Version.h"
#include "control/Controller.h"
#include "control/WatchedToolkit.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

namespace {

constexpr int InterfaceVersion = 3; // IFilterWheelV3: Connect, Disconnect, DeviceState

} // namespace

FilterWheelDevice::FilterWheelDevice(Controller& controller, WatchedToolkit& boxes, QObject* parent)
    : QObject(parent), m_controller(controller), m_boxes(boxes) {
    m_connectLimit.setSingleShot(true);
    m_connectLimit.setInterval(DefaultConnectLimit);
    connect(&m_connectLimit, &QTimer::timeout, this, &FilterWheelDevice::connectTimedOut);
    connect(&controller, &Controller::moveStarted, this, &FilterWheelDevice::onMoveStarted);
    connect(&controller, &Controller::positionReported, this,
            &FilterWheelDevice::onPositionReported);
    connect(&controller, &Controller::panelChanged, this, [this] {
        if (connecting() && !connected()) {
            m_pendingError = QStringLiteral("Disconnected at the panel while connecting.");
            endConnecting();
        }
    });
}

QString FilterWheelDevice::deviceName() {
    return QStringLiteral("VEK Solvane Filter Wheel");
}

// As the panel shows it: the lamp is lit and the wheel's menu items can be chosen.
bool FilterWheelDevice::connected() const {
    return m_controller.panel().menus[int(MenuItem::Disconnect)].enabled;
}

// A position counts from the wheel's report after the last move ended, not from what NEXT
// or BACK asked for, nor from the report of the move before.
int FilterWheelDevice::position() const {
    const int filter = m_controller.state().filterNumber;
    if (m_moving || m_controller.tmrFlash().isActive() || filter < 1 || filter > 5)
        return -1;
    return filter - 1;
}

// As the Filter menu shows them, without trailing blanks; clients need a name for every
// slot, so a name of blanks only is the slot's default name.
QStringList FilterWheelDevice::names() const {
    QStringList list;
    const auto& held = m_controller.state().filterNames;
    for (int i = 0; i < int(held.size()); ++i) {
        QString name = held[i];
        while (name.endsWith(u' '))
            name.chop(1);
        list.append(name.isEmpty() ? QStringLiteral("FILTER %1").arg(i + 1) : name);
    }
    return list;
}

FilterWheelDevice::Answer FilterWheelDevice::answer(const alpaca::Call& call) {
    if (!m_pendingError.isEmpty())
        return {std::nullopt, DriverError, std::exchange(m_pendingError, QString())};
    return call.put ? put(call) : get(call.member);
}

FilterWheelDevice::Answer FilterWheelDevice::get(const QString& member) {
    if (member == u"connected")
        return Answer::of(connected());
    if (member == u"connecting")
        return Answer::of(connecting());
    if (member == u"description")
        return Answer::of(QStringLiteral("Zelvo VEK Solvane five-position filter wheel"));
    if (member == u"driverinfo")
        return Answer::of(
            QStringLiteral("VEK Controller %1: the wheel's hand panel, served as an ASCOM "
                           "Alpaca FilterWheel")
                .arg(QLatin1String(version::Text)));
    if (member == u"driverversion")
        return Answer::of(QString::fromLatin1(version::Text));
    if (member == u"interfaceversion")
        return Answer::of(InterfaceVersion);
    if (member == u"name")
        return Answer::of(deviceName());
    if (member == u"supportedactions")
        return Answer::of(QJsonArray());
    if (!connected())
        return {std::nullopt, NotConnected, QStringLiteral("The filter wheel is not connected.")};
    if (member == u"position")
        return Answer::of(position());
    if (member == u"names")
        return Answer::of(QJsonArray::fromStringList(names()));
    if (member == u"focusoffsets") // the wheel keeps none
        return Answer::of(QJsonArray{0, 0, 0, 0, 0});
    // devicestate
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    return Answer::of(QJsonArray{QJsonObject{{"Name", "Position"}, {"Value", position()}},
                                 QJsonObject{{"Name", "TimeStamp"}, {"Value", now}}});
}

FilterWheelDevice::Answer FilterWheelDevice::put(const alpaca::Call& call) {
    const QString& member = call.member;
    if (member == u"connect")
        return connectWheel();
    if (member == u"disconnect")
        return disconnectWheel();
    if (member == u"connected")
        return *alpaca::parseBoolean(*call.parameter(QStringLiteral("Connected")))
                   ? connectWheel()
                   : disconnectWheel();
    if (member == u"position")
        return move(*call.parameter(QStringLiteral("Position")));
    if (member == u"action")
        return {std::nullopt, ActionNotImplemented,
                QStringLiteral("The action '%1' is not implemented by this filter wheel.")
                    .arg(*call.parameter(QStringLiteral("Action")))};
    return {std::nullopt, NotImplemented,
            QStringLiteral("%1 is not implemented: the wheel takes no raw commands over the "
                           "network.")
                .arg(member)};
}

FilterWheelDevice::Answer FilterWheelDevice::refusedWhileBoxOpen() const {
    return {std::nullopt, InvalidOperation,
            QStringLiteral("The panel is waiting for its user: a message box is open on the "
                           "VEK Controller window. Try again once it is closed.")};
}

FilterWheelDevice::Answer FilterWheelDevice::failed(const QStringList& errors) const {
    const QString message = errors.join(QStringLiteral("; ")).replace(u'\r', u' ');
    return {std::nullopt, DriverError,
            message.isEmpty() ? QStringLiteral("The panel did not take the command.") : message};
}

// The panel's connect, as if its box had been answered with OK; after the home move the
// filter data is read, as the box tells the user to do, so that the names are the wheel's.
FilterWheelDevice::Answer FilterWheelDevice::connectWheel() {
    if (connected() || connecting())
        return {};
    if (m_boxes.boxOpen())
        return refusedWhileBoxOpen();
    const auto toggle = [this] {
        // A reply that came while disconnected makes the controller count itself connected
        // while the lamp stays dark; CONNECT then runs the disconnect steps first, as at the
        // panel, and a second press connects.
        if (m_controller.state().connected)
            m_controller.cmdConnectClick();
        m_controller.cmdConnectClick();
    };
    const WatchedToolkit::Unattended outcome = m_boxes.unattended(toggle);
    if (connected()) {
        m_step = Step::Homing;
        m_connectLimit.start();
    }
    if (!connected() || !outcome.errors.isEmpty())
        return failed(outcome.errors);
    return {};
}

FilterWheelDevice::Answer FilterWheelDevice::disconnectWheel() {
    if (m_boxes.boxOpen())
        return refusedWhileBoxOpen();
    endConnecting();
    if (!connected())
        return {};
    const WatchedToolkit::Unattended outcome =
        m_boxes.unattended([this] { m_controller.cmdConnectClick(); });
    if (!outcome.errors.isEmpty())
        return failed(outcome.errors);
    return {};
}

// The Filter menu item of that slot: the command goes out, the panel flashes, the position
// poll follows the wheel's answer.
FilterWheelDevice::Answer FilterWheelDevice::move(const QString& slotText) {
    if (!connected())
        return {std::nullopt, NotConnected, QStringLiteral("The filter wheel is not connected.")};
    bool ok = false;
    const int slot = slotText.trimmed().toInt(&ok);
    if (!ok || slot < 0 || slot > 4)
        return {std::nullopt, InvalidValue,
                QStringLiteral("Position must be a slot from 0 to 4; '%1' is not.").arg(slotText)};
    if (m_boxes.boxOpen())
        return refusedWhileBoxOpen();
    const WatchedToolkit::Unattended outcome =
        m_boxes.unattended([this, slot] { m_controller.mnuFilterClick(slot + 1); });
    if (!outcome.errors.isEmpty())
        return failed(outcome.errors);
    return {};
}

void FilterWheelDevice::onMoveStarted() {
    m_moving = true;
}

void FilterWheelDevice::onPositionReported() {
    if (!m_controller.tmrFlash().isActive())
        m_moving = false;
    if (m_moving)
        return;
    if (m_step == Step::Homing) {
        // As its own event, once the reply that brought the position has been handled.
        m_step = Step::ReadingNames;
        QMetaObject::invokeMethod(this, &FilterWheelDevice::readNames, Qt::QueuedConnection);
    } else if (m_step == Step::ReadingNames && !m_controller.state().readingFilterData) {
        endConnecting();
    }
}

void FilterWheelDevice::readNames() {
    if (m_step != Step::ReadingNames)
        return;
    const WatchedToolkit::Unattended outcome =
        m_boxes.unattended([this] { m_controller.mnuReadFilterDataClick(); });
    if (!outcome.errors.isEmpty()) {
        m_pendingError = failed(outcome.errors).message;
        endConnecting();
    }
}

void FilterWheelDevice::connectTimedOut() {
    m_pendingError = QStringLiteral("The wheel did not answer within %1 s: connecting ended "
                                    "without its filter names and position.")
                         .arg(m_connectLimit.interval() / 1000.0);
    endConnecting();
}

void FilterWheelDevice::endConnecting() {
    m_step = Step::Idle;
    m_connectLimit.stop();
}
