/*
 * Offers the driver's connection and configuration properties to INDI clients and carries out what
 * they ask through the FilterWheel face. vectors() builds the properties afresh from the wheel's
 * state, the port list of the last readPorts() and what the last configuration step left; change()
 * sends a client's values to the method for that property. Outcomes come back in two ways: a
 * request that cannot be granted is explained in refused with an Ok Result, while an attempt that
 * failed is a failed Result. Connection mode, baud rate and auto search are shown but fixed, so
 * their methods only accept or refuse.
 */
#include "DriverOptions.h"

#include "text/Printable.h"

#include <QFileInfo>

namespace indi {

namespace {

using Result = FilterWheel::Result;
using Status = FilterWheel::Status;

const QString Connection = QStringLiteral("Connection");
const QString Options = QStringLiteral("Options");
const QString Serial = QStringLiteral("CONNECTION_SERIAL");
const QString SearchOn = QStringLiteral("INDI_ENABLED");
const QString SearchOff = QStringLiteral("INDI_DISABLED");
const QString Load = QStringLiteral("CONFIG_LOAD");
const QString Save = QStringLiteral("CONFIG_SAVE");
const QString Default = QStringLiteral("CONFIG_DEFAULT");
const QString Purge = QStringLiteral("CONFIG_PURGE");
const QString Enable = QStringLiteral("ENABLE");
const QString Disable = QStringLiteral("DISABLE");
// The rates a client sees listed. Only WheelBaud is shown On, and keepBaud refuses the others.
const QList<int> BaudRates{9600, 19200, 38400, 57600, 115200, 230400};

QString switchValue(bool on) {
    return on ? QStringLiteral("On") : QStringLiteral("Off");
}

// The frame shared by the switch properties here: writable, state Ok, one member On unless the
// caller passes another rule. The caller adds the members.
Vector switches(const QString& name, const QString& label, const QString& group,
                Rule rule = Rule::OneOfMany) {
    Vector v;
    v.kind = Kind::Switch;
    v.name = name;
    v.label = label;
    v.group = group;
    v.perm = Perm::ReadWrite;
    v.rule = rule;
    v.state = State::Ok;
    return v;
}

QString resolved(const QString& path) {
    // canonicalFilePath follows links and is empty for a path that does not exist. The path itself
    // is used then, so a device that has been unplugged still compares equal to its own name.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

// The members a client turned On, or why its values are none that a switch takes.
std::optional<QStringList> turnedOn(const DriverOptions::Values& values, QString* refused) {
    // An empty list means that nothing was turned On, which is a valid request; nullopt means that
    // a value was bad and refused is filled in. Callers must tell the two apart.
    QStringList on;
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (it.value() != u"On" && it.value() != u"Off") {
            *refused = QStringLiteral("A switch is On or Off; \"%1\" is neither.").arg(it.value());
            return std::nullopt;
        }
        if (it.value() == u"On")
            on.append(it.key());
    }
    return on;
}

Result failure(const QString& text) {
    return Result::failure(Status::Failed, text);
}

QString debugText(bool on) {
    return on ? QStringLiteral("DEBUG on") : QStringLiteral("DEBUG off");
}

} // namespace

// DEVICE_PORT is left out of this list: it has no vector here, yet change() takes it, so handles()
// asks for it separately.
const QStringList& DriverOptions::names() {
    static const QStringList all{SystemPorts, ConnectionMode, BaudRate,
                                 AutoSearch,  ConfigProcess,  Debug};
    return all;
}

DriverOptions::DriverOptions(FilterWheel& wheel) : m_wheel(wheel) {
    // Read at once, so that the first vectors() can already list SYSTEM_PORTS.
    readPorts();
}

// A machine without a serial device has no SYSTEM_PORTS: a vector without members is none.
QList<Vector> DriverOptions::vectors() const {
    QList<Vector> all;
    if (!m_ports.isEmpty())
        all << systemPorts();
    return all << connectionMode() << baudRate() << autoSearch() << configProcess() << debug();
}

bool DriverOptions::handles(const QString& property) const {
    return property == QLatin1String(DevicePort) || names().contains(property);
}

bool DriverOptions::readPorts() {
    // exchange stores the new list and returns the old one. The right-hand m_ports is compared
    // only after that, so the result is true when the list of devices changed.
    return std::exchange(m_ports, m_wheel.serialDevices()) != m_ports;
}

// The device in use is the member that leads to it, whatever name it is used by.
Vector DriverOptions::systemPorts() const {
    // At most one rather than exactly one: the device in use may be missing from the list, or
    // there may be none, and then no member is On.
    Vector v = switches(SystemPorts, QStringLiteral("System Ports"), Connection, Rule::AtMostOne);
    for (const QString& port : m_ports)
        v.members.append({port, port, switchValue(inUse(port))});
    return v;
}

Vector DriverOptions::connectionMode() const {
    Vector v = switches(ConnectionMode, QStringLiteral("Connection Mode"), Connection);
    v.members = {{Serial, QStringLiteral("Serial"), switchValue(true)}};
    return v;
}

Vector DriverOptions::baudRate() const {
    Vector v = switches(BaudRate, QStringLiteral("Baud Rate"), Connection);
    for (int baud : BaudRates)
        v.members.append(
            {QString::number(baud), QString::number(baud), switchValue(baud == WheelBaud)});
    return v;
}

Vector DriverOptions::autoSearch() const {
    Vector v = switches(AutoSearch, QStringLiteral("Auto Search"), Connection);
    v.members = {{SearchOn, QStringLiteral("Enabled"), switchValue(false)},
                 {SearchOff, QStringLiteral("Disabled"), switchValue(true)}};
    return v;
}

// The switches come back Off once done; the state and message say what was done.
Vector DriverOptions::configProcess() const {
    Vector v = switches(ConfigProcess, QStringLiteral("Configuration"), Options, Rule::AtMostOne);
    v.members = {{Load, QStringLiteral("Load"), switchValue(false)},
                 {Save, QStringLiteral("Save"), switchValue(false)},
                 {Default, QStringLiteral("Default"), switchValue(false)},
                 {Purge, QStringLiteral("Purge"), switchValue(false)}};
    // Both come from the last step that succeeded. A failure is handed to the caller of change()
    // as a Result and leaves these two as they were.
    v.state = m_configState;
    v.message = m_configSaid;
    return v;
}

Vector DriverOptions::debug() const {
    Vector v = switches(Debug, QStringLiteral("Debug"), Options);
    const bool on = m_wheel.state().trafficLogged;
    v.members = {{Enable, QStringLiteral("Enable"), switchValue(on)},
                 {Disable, QStringLiteral("Disable"), switchValue(!on)}};
    // The log was asked for but is off, so it stopped by itself. After DISABLE m_debugAsked is
    // false too, and the vector stays Ok.
    if (m_debugAsked && !on) {
        v.state = State::Alert;
        v.message = QStringLiteral("The traffic log reached its limit in the program's log and "
                                   "stopped; ENABLE starts it again.");
    }
    return v;
}

// The caller has to look at refused as well as the Result, since a refusal returns Ok. Whatever
// matches no name before the end is treated as DEBUG, so only a property that handles() accepts
// may be passed.
Result DriverOptions::change(const QString& property, const Values& values, QString* refused) {
    if (property == QLatin1String(DevicePort)) {
        const QString path = values.value(QStringLiteral("PORT"));
        if (path.isEmpty()) {
            *refused = QStringLiteral("PORT needs the path of a serial device, such as one of "
                                      "SYSTEM_PORTS.");
            return {};
        }
        return choosePort(path, refused);
    }
    if (property == QLatin1String(SystemPorts))
        return chooseSystemPort(values, refused);
    if (property == QLatin1String(ConnectionMode))
        return keepSerial(values, refused);
    if (property == QLatin1String(BaudRate))
        return keepBaud(values, refused);
    if (property == QLatin1String(AutoSearch))
        return keepSearchOff(values, refused);
    if (property == QLatin1String(ConfigProcess))
        return configure(values, refused);
    return setDebug(values, refused);
}

// Chosen while the wheel is disconnected, as INDI clients choose a port before they connect;
// the path is checked behind the face, which opens only a serial device of this machine.
Result DriverOptions::choosePort(const QString& path, QString* refused) {
    readPorts();
    // Asked before the connection is looked at: naming the device already in use changes nothing,
    // so it is accepted even while connected.
    if (inUse(path))
        return {};
    if (const FilterWheel::State wheel = m_wheel.state(); wheel.connected || wheel.connecting) {
        *refused = QStringLiteral("The wheel is connected on %1: disconnect it before choosing "
                                  "another port.")
                       .arg(printable(wheel.device));
        return {};
    }
    return m_wheel.useDevice(path);
}

Result DriverOptions::chooseSystemPort(const Values& values, QString* refused) {
    const std::optional<QStringList> on = turnedOn(values, refused);
    // Two cases leave here: a bad value, already explained in refused, and all members Off, which
    // is accepted and keeps the present port.
    if (!on || on->isEmpty())
        return {};
    if (on->size() > 1) {
        *refused = QStringLiteral("At most one of SYSTEM_PORTS is On.");
        return {};
    }
    return choosePort(on->first(), refused);
}

Result DriverOptions::keepSerial(const Values& values, QString* refused) const {
    // The list itself is not needed, only that the values were valid. CONNECTION_SERIAL is refused
    // when it is explicitly Off; a request that leaves it out passes.
    if (turnedOn(values, refused) && values.value(Serial) == u"Off")
        *refused = QStringLiteral("The wheel is reached over its serial line only: "
                                  "CONNECTION_SERIAL stays On.");
    return {};
}

Result DriverOptions::keepBaud(const Values& values, QString* refused) const {
    const std::optional<QStringList> on = turnedOn(values, refused);
    if (!on)
        return {};
    // The first rate turned On that is not the wheel's is the one named in the refusal. The
    // wheel's own rate turned On passes without any action.
    for (const QString& rate : *on)
        if (rate != QString::number(WheelBaud)) {
            *refused = QStringLiteral("The wheel's line runs at %1 baud only; %2 baud is refused.")
                           .arg(WheelBaud)
                           .arg(rate);
            return {};
        }
    // Nothing On would mean a line without a rate, so turning the only valid rate Off is refused
    // as well.
    if (on->isEmpty())
        *refused =
            QStringLiteral("The wheel's line runs at %1 baud only: %1 stays On.").arg(WheelBaud);
    return {};
}

Result DriverOptions::keepSearchOff(const Values& values, QString* refused) const {
    const std::optional<QStringList> on = turnedOn(values, refused);
    // Passes only with INDI_DISABLED On and INDI_ENABLED not On. Sending INDI_ENABLED as Off alone
    // is therefore answered with the refusal too.
    if (on && (on->contains(SearchOn) || !on->contains(SearchOff)))
        *refused = QStringLiteral("Searching for the wheel would write to every serial device of "
                                  "this machine in turn, devices that are no wheel among them: "
                                  "it stays off. Choose the wheel's port in SYSTEM_PORTS or "
                                  "DEVICE_PORT.");
    return {};
}

Result DriverOptions::configure(const Values& values, QString* refused) {
    const std::optional<QStringList> on = turnedOn(values, refused);
    if (!on || on->isEmpty())
        return {};
    if (on->size() > 1) {
        *refused = QStringLiteral("One of CONFIG_LOAD, CONFIG_SAVE, CONFIG_DEFAULT and "
                                  "CONFIG_PURGE at a time.");
        return {};
    }
    const QString& asked = on->first();
    // Default is let through because it reads nothing saved: it only turns the log off and goes
    // back to the mapped port.
    if (m_wheel.choicesKept().isEmpty() && asked != Default)
        return failure(QStringLiteral("This program keeps no saved configuration."));
    const Result result = asked == Save    ? save()
                          : asked == Load  ? load()
                          : asked == Purge ? purge()
                                           : loadDefaults();
    // Each step writes m_configSaid when it succeeds, so here only the state has to follow for
    // configProcess() to show the new message.
    if (result.ok())
        m_configState = State::Ok;
    return result;
}

Result DriverOptions::save() {
    // Port and log setting are taken from one snapshot, so what is saved belongs to a single
    // moment, and the message names exactly what was saved.
    const FilterWheel::State wheel = m_wheel.state();
    const FilterWheel::Choices choices{wheel.device, wheel.trafficLogged};
    if (const QString error = m_wheel.saveChoices(choices); !error.isEmpty())
        return failure(error);
    m_configSaid = QStringLiteral("Saved in %1: the port %2, %3.")
                       .arg(printable(m_wheel.choicesKept()), printable(choices.port),
                            debugText(choices.trafficLogged));
    return {};
}

// What is in use stays as it is; only the next start, or a load, finds nothing saved.
Result DriverOptions::purge() {
    QString problem;
    // Asked before the purge, since afterwards nothing would be left to tell a removed
    // configuration from one that never was.
    const bool saved = m_wheel.savedChoices(&problem).has_value();
    const QString kept = printable(m_wheel.choicesKept());
    if (const QString error = m_wheel.purgeChoices(); !error.isEmpty())
        return failure(error);
    m_configSaid = saved
                       ? QStringLiteral("Purged: %1 is removed; the port and DEBUG stay as they "
                                        "are.")
                             .arg(kept)
                       : QStringLiteral("Purged: nothing was saved (%1 does not exist).").arg(kept);
    return {};
}

// The port comes last: a port that cannot be used leaves the traffic log loaded all the same,
// and says so.
Result DriverOptions::load() {
    QString problem;
    const std::optional<FilterWheel::Choices> saved = m_wheel.savedChoices(&problem);
    // This check must come before the next one: savedChoices returns nothing both for an
    // unreadable file and for none at all, and only problem tells them apart.
    if (!problem.isEmpty())
        return failure(QStringLiteral("Nothing was loaded: %1. It is kept as it is; mend or "
                                      "remove it.")
                           .arg(problem));
    if (!saved)
        return failure(QStringLiteral("Nothing was loaded: no configuration has been saved (%1 "
                                      "does not exist).")
                           .arg(printable(m_wheel.choicesKept())));
    logTraffic(saved->trafficLogged);
    const QString port = printable(saved->port);
    // With no port saved, or with the saved one already in use under whatever name, there is
    // nothing to switch, so loading succeeds even while the wheel is connected.
    if (!saved->port.isEmpty() && !inUse(saved->port)) {
        if (const FilterWheel::State wheel = m_wheel.state(); wheel.connected || wheel.connecting)
            return failure(
                QStringLiteral("%1 as saved; the saved port %2 is not the one in use, "
                               "and the wheel is connected on %3: disconnect it and "
                               "load again to use it.")
                    .arg(debugText(saved->trafficLogged), port, printable(wheel.device)));
        if (const Result used = m_wheel.useDevice(saved->port); !used.ok())
            return failure(QStringLiteral("%1 as saved; the saved port %2 cannot be used: %3")
                               .arg(debugText(saved->trafficLogged), port, used.text));
    }
    m_configSaid =
        QStringLiteral("Loaded from %1: the port %2, %3.")
            .arg(printable(m_wheel.choicesKept()), port, debugText(saved->trafficLogged));
    return {};
}

// The port where the user mapped it, without a device chosen by a client or saved.
Result DriverOptions::loadDefaults() {
    // Done before the port is looked at, so the log is off even if the port cannot change; both
    // failure texts therefore begin with "DEBUG off". Unlike load(), a connected wheel ends this
    // in failure whichever port it is on.
    logTraffic(false);
    if (const FilterWheel::State wheel = m_wheel.state(); wheel.connected || wheel.connecting)
        return failure(QStringLiteral("DEBUG off; the port cannot change while the wheel is "
                                      "connected on %1: disconnect it and choose Default again.")
                           .arg(printable(wheel.device)));
    if (const Result used = m_wheel.useDevice(QString()); !used.ok())
        return failure(
            QStringLiteral("DEBUG off; the port as mapped cannot be used: %1").arg(used.text));
    // The state is read again after useDevice, so the message names the mapped device and not the
    // one used before.
    m_configSaid = QStringLiteral("Defaults: the port %1 as mapped, DEBUG off.")
                       .arg(printable(m_wheel.state().device));
    return {};
}

Result DriverOptions::setDebug(const Values& values, QString* refused) {
    const std::optional<QStringList> on = turnedOn(values, refused);
    if (!on)
        return {};
    const bool enable = on->contains(Enable);
    // Equal means both On or neither. ENABLE On alone gives true against false and passes; DISABLE
    // Off alone gives false against false and is refused.
    if (enable == on->contains(Disable)) {
        *refused = QStringLiteral("One of ENABLE and DISABLE is On, and only one.");
        return {};
    }
    logTraffic(enable);
    return {};
}

void DriverOptions::logTraffic(bool on) {
    // debug() compares this wish with what the wheel reports, so each switch of the log made here
    // goes through this method. Calling the wheel directly would leave the wish stale: a log
    // turned off on request would show as an Alert.
    m_debugAsked = on;
    m_wheel.logTraffic(on);
}

bool DriverOptions::inUse(const QString& path) const {
    const QString device = m_wheel.state().device;
    // Both sides are resolved, so a link such as a stable by-id name matches the device node it
    // leads to. Without a device in use nothing matches, not even an empty path.
    return !device.isEmpty() && resolved(path) == resolved(device);
}

} // namespace indi
