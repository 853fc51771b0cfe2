#include "FilterWheelDevice.h"

#include "Version.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>

namespace {

constexpr int InterfaceVersion = 3; // IFilterWheelV3: Connect, Disconnect, DeviceState

FilterWheelDevice::Answer notConnected(const FilterWheel::State& wheel) {
    return {std::nullopt, FilterWheelDevice::NotConnected,
            wheel.connecting ? QStringLiteral("The filter wheel is connecting: its names and "
                                              "position are not in yet.")
                             : QStringLiteral("The filter wheel is not connected.")};
}

// A connect under way counts: the wheel is up from its first step. For clients, as ASCOM has
// it, the wheel is connected once connecting has ended (State::ready()), so that nothing read
// before then (a placeholder name, a slot not yet reported) passes for the wheel's own.
bool up(const FilterWheel::State& wheel) {
    return wheel.connected || wheel.connecting;
}

} // namespace

FilterWheelDevice::FilterWheelDevice(FilterWheel& wheel, QObject* parent)
    : QObject(parent), m_wheel(wheel) {
    connect(&wheel, &FilterWheel::changed, this, &FilterWheelDevice::forgetHoldsOnceDisconnected);
}

QString FilterWheelDevice::deviceName() {
    return QStringLiteral("VEK Solvane Filter Wheel");
}

int FilterWheelDevice::position() const {
    return positionOf(m_wheel.state());
}

int FilterWheelDevice::positionOf(const FilterWheel::State& wheel) {
    if (wheel.moving || wheel.slot < 1 || wheel.slot > FilterWheel::SlotCount)
        return -1;
    return wheel.slot - 1;
}

QStringList FilterWheelDevice::names() const {
    QStringList list = m_wheel.state().names;
    for (int i = 0; i < list.size(); ++i) {
        list[i] = FilterWheel::shownName(list[i]);
        if (list[i].isEmpty())
            list[i] = QStringLiteral("FILTER %1").arg(i + 1);
    }
    return list;
}

// A change that is refused goes into the wheel's log too: nobody may be watching the client.
FilterWheelDevice::Answer FilterWheelDevice::answer(const alpaca::Call& call) {
    if (!call.put)
        return get(call.member);
    const Answer answered = put(call);
    if (answered.error != Ok)
        m_wheel.refused(
            QStringLiteral("Alpaca: PUT %1 refused: %2").arg(call.member, answered.message));
    return answered;
}

FilterWheelDevice::Answer FilterWheelDevice::fromResult(const FilterWheel::Result& result) {
    switch (result.status) {
    case FilterWheel::Status::Ok:
        return {};
    case FilterWheel::Status::NotConnected:
        return {std::nullopt, NotConnected, result.text};
    case FilterWheel::Status::InvalidValue:
        return {std::nullopt, InvalidValue, result.text};
    case FilterWheel::Status::PanelBusy:
        return {std::nullopt, InvalidOperation, result.text};
    case FilterWheel::Status::ChangedElsewhere:
    case FilterWheel::Status::Failed:
        break;
    }
    return {std::nullopt, DriverError, result.text};
}

// Connected is the state of the wheel's connection, which is known after a failed connect
// too. Connecting, the completion of Connect, carries a connect's failure, until the next
// connect or disconnect; no other request hears of it.
FilterWheelDevice::Answer FilterWheelDevice::connection(bool connectedAsked) const {
    const FilterWheel::State wheel = m_wheel.state();
    if (connectedAsked)
        return Answer::of(wheel.ready());
    if (!wheel.connectOutcome.ok() && !wheel.connecting)
        return fromResult(wheel.connectOutcome);
    return Answer::of(wheel.connecting);
}

FilterWheelDevice::Answer FilterWheelDevice::afterConnect() const {
    const FilterWheel::State wheel = m_wheel.state();
    if (wheel.ready())
        return {};
    if (!wheel.connectOutcome.ok())
        return fromResult(wheel.connectOutcome);
    return {std::nullopt, DriverError,
            QStringLiteral("The filter wheel was disconnected before its connect came "
                           "through.")};
}

FilterWheelDevice::Answer FilterWheelDevice::get(const QString& member) {
    if (member == u"connected" || member == u"connecting")
        return connection(member == u"connected");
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
    const FilterWheel::State wheel = m_wheel.state();
    if (!wheel.ready())
        return notConnected(wheel);
    // Names and the filter set's offsets are the wheel's again once it has said them again.
    if (!wheel.rechecking.ok() && (member == u"names" || member == u"focusoffsets"))
        return fromResult(wheel.rechecking);
    if (member == u"names")
        return Answer::of(QJsonArray::fromStringList(names()));
    if (member == u"focusoffsets")
        return Answer::of(focusOffsets(wheel));
    if (member == u"devicestate")
        return deviceState(wheel);
    // The position of a device that has gone is not known, and will not be while it stays;
    // nor is it after a move that failed, until the wheel reports its slot again, nor while
    // the wheel is asked again where it is.
    if (!wheel.positionProblem.ok())
        return fromResult(wheel.positionProblem);
    return Answer::of(positionOf(wheel));
}

// What is known of the wheel's operational state: a position that is not known is left out,
// never an error.
FilterWheelDevice::Answer FilterWheelDevice::deviceState(const FilterWheel::State& wheel) {
    QJsonArray state;
    const int position = positionOf(wheel);
    if (wheel.positionProblem.ok() && (wheel.moving || position >= 0))
        state.append(QJsonObject{{"Name", "Position"}, {"Value", position}});
    state.append(
        QJsonObject{{"Name", "TimeStamp"},
                    {"Value", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}});
    return Answer::of(state);
}

// Those of the filter set in the wheel: zeros until the wheel has said which one it is.
QJsonArray FilterWheelDevice::focusOffsets(const FilterWheel::State& wheel) const {
    const FilterWheel::Offsets set = m_wheel.offsetsOf(wheel.identity);
    QJsonArray offsets;
    for (int offset : set)
        offsets.append(offset);
    return offsets;
}

FilterWheelDevice::Answer FilterWheelDevice::put(const alpaca::Call& call) {
    const QString& member = call.member;
    if (member == u"connect")
        return join(call.clientId);
    if (member == u"disconnect" ||
        (member == u"connected" &&
         !*alpaca::parseBoolean(*call.parameter(QStringLiteral("Connected")))))
        return leave(call.clientId);
    if (member == u"connected") {
        Answer joined = join(call.clientId);
        if (joined.error != Ok)
            return joined;
        if (!m_wheel.state().connecting)
            return afterConnect();
        joined.awaitsConnect = true;
        return joined;
    }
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

// The wheel is connected for the first client; one already connected or connecting is joined
// as it is. A connect that ended at once says how on Connecting.
FilterWheelDevice::Answer FilterWheelDevice::join(quint32 client) {
    if (!holds(client) && m_holders.size() >= std::size_t(MaxHolders))
        return {std::nullopt, InvalidOperation,
                QStringLiteral("%1 clients hold the filter wheel's connection, as many as may: "
                               "a connect from another is refused until one of them "
                               "disconnects.")
                    .arg(MaxHolders)};
    if (!up(m_wheel.state())) {
        if (const FilterWheel::Result result = m_wheel.connectWheel(); !result.ok())
            return fromResult(result);
        m_ownConnection = up(m_wheel.state());
    }
    if (up(m_wheel.state()) && !holds(client))
        m_holders.push_back(client);
    return {};
}

// The client's hold ends; the wheel is disconnected once no client holds a connection made
// here. A disconnect that is refused (a panel box open) leaves the hold as it was.
FilterWheelDevice::Answer FilterWheelDevice::leave(quint32 client) {
    const bool othersHold = std::any_of(m_holders.begin(), m_holders.end(),
                                        [client](quint32 holder) { return holder != client; });
    const bool heldElsewhere = !m_ownConnection && up(m_wheel.state());
    if (othersHold || heldElsewhere) {
        std::erase(m_holders, client);
        return {};
    }
    const Answer answered = fromResult(m_wheel.disconnectWheel());
    if (answered.error == Ok)
        std::erase(m_holders, client);
    return answered;
}

bool FilterWheelDevice::holds(quint32 client) const {
    return std::find(m_holders.begin(), m_holders.end(), client) != m_holders.end();
}

void FilterWheelDevice::forgetHoldsOnceDisconnected(const FilterWheel::State& wheel) {
    if (up(wheel))
        return;
    m_holders.clear();
    m_ownConnection = false;
}

FilterWheelDevice::Answer FilterWheelDevice::move(const QString& slotText) {
    if (const FilterWheel::State wheel = m_wheel.state(); !wheel.ready())
        return notConnected(wheel);
    bool ok = false;
    const int slot = slotText.trimmed().toInt(&ok);
    if (!ok || slot < 0 || slot >= FilterWheel::SlotCount)
        return {std::nullopt, InvalidValue,
                QStringLiteral("Position must be a slot from 0 to %1; '%2' is not.")
                    .arg(FilterWheel::SlotCount - 1)
                    .arg(slotText)};
    return fromResult(m_wheel.goTo(slot + 1));
}

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_FilterWheelDevice.cpp"
