#include "WheelDevice.h"

#include "Version.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cmath>

namespace indi {

namespace {

using Result = FilterWheel::Result;

const QStringList Properties =
    QStringList{WheelDevice::Connection, WheelDevice::DriverInfo, WheelDevice::DevicePort,
                WheelDevice::FilterSlot, WheelDevice::FilterName} +
    DriverOptions::names();
const QString SlotValue = QStringLiteral("FILTER_SLOT_VALUE");

QString nameMember(int slot) {
    return QStringLiteral("FILTER_SLOT_NAME_%1").arg(slot);
}

QString onOff(bool on) {
    return on ? QStringLiteral("On") : QStringLiteral("Off");
}

QDateTime stamp() {
    return QDateTime::currentDateTimeUtc();
}

Vector vector(Kind kind, const QString& name, const QString& label, const QString& group, Perm perm,
              int timeout) {
    Vector v;
    v.kind = kind;
    v.name = name;
    v.label = label;
    v.group = group;
    v.perm = perm;
    v.timeout = timeout;
    return v;
}

// The message carries no severity of its own; clients show the text as it is.
QString withSeverity(FilterWheel::Severity severity, const QString& text) {
    switch (severity) {
    case FilterWheel::Severity::Error:
        return QStringLiteral("[ERROR] ") + text;
    case FilterWheel::Severity::Warning:
        return QStringLiteral("[WARNING] ") + text;
    case FilterWheel::Severity::Information:
        break;
    }
    return QStringLiteral("[INFO] ") + text;
}

} // namespace

void Interest::add(const QString& property) {
    if (property.isEmpty())
        m_all = true;
    else
        m_properties.insert(property);
}

bool Interest::wants(const QString& property) const {
    if (m_all)
        return true;
    return property.isEmpty() ? !m_properties.isEmpty() : m_properties.contains(property);
}

WheelDevice::WheelDevice(FilterWheel& wheel, const QString& name, QObject* parent)
    : QObject(parent), m_wheel(wheel), m_name(name), m_options(wheel) {
    m_portScan.setInterval(PortScanInterval);
    connect(&m_portScan, &QTimer::timeout, this, [this] {
        if (m_options.readPorts())
            updateSoon();
    });
    m_portScan.start();
    connect(&wheel, &FilterWheel::changed, this, &WheelDevice::updateSoon);
    connect(&wheel, &FilterWheel::notice, this,
            [this](FilterWheel::Severity severity, const QString& text) {
                emit publish(QString(), message(m_name, withSeverity(severity, text), stamp()));
            });
    m_shown = current();
}

// The wheel's own vectors exist while it is connected, its names are in and its slot is
// known: FILTER_SLOT is never defined with a value outside its range.
QList<Vector> WheelDevice::current() const {
    const FilterWheel::State wheel = m_wheel.state();
    QList<Vector> vectors{connection(wheel), driverInfo(), devicePort(wheel)};
    vectors << m_options.vectors();
    if (wheel.ready() && wheel.slot >= 1)
        vectors << filterSlot(wheel) << filterName(wheel);
    return vectors;
}

Vector WheelDevice::connection(const FilterWheel::State& wheel) const {
    Vector v = vector(Kind::Switch, Connection, QStringLiteral("Connection"),
                      QStringLiteral("Main Control"), Perm::ReadWrite, wheel.limits.connect);
    const bool on = wheel.connected || wheel.connecting;
    v.members = {{QStringLiteral("CONNECT"), QStringLiteral("Connect"), onOff(on)},
                 {QStringLiteral("DISCONNECT"), QStringLiteral("Disconnect"), onOff(!on)}};
    if (wheel.connecting)
        v.state = State::Busy;
    else if (wheel.connected)
        v.state = State::Ok;
    else if (!wheel.connectOutcome.ok())
        v.state = State::Alert;
    v.message = v.state == State::Alert ? wheel.connectOutcome.text : QString();
    return v;
}

Vector WheelDevice::driverInfo() const {
    Vector v = vector(Kind::Text, DriverInfo, QStringLiteral("Driver Info"),
                      QStringLiteral("General Info"), Perm::ReadOnly, 0);
    v.members = {
        {QStringLiteral("DRIVER_NAME"), QStringLiteral("Name"), QStringLiteral("VEK Controller")},
        {QStringLiteral("DRIVER_EXEC"), QStringLiteral("Exec"),
         QFileInfo(QCoreApplication::applicationFilePath()).fileName()},
        {QStringLiteral("DRIVER_VERSION"), QStringLiteral("Version"),
         QString::fromLatin1(version::Text)},
        {QStringLiteral("DRIVER_INTERFACE"), QStringLiteral("Interface"),
         QString::number(FilterInterface)}};
    return v;
}

Vector WheelDevice::devicePort(const FilterWheel::State& wheel) const {
    Vector v = vector(Kind::Text, DevicePort, QStringLiteral("Ports"), QStringLiteral("Connection"),
                      Perm::ReadWrite, 0);
    v.members = {{QStringLiteral("PORT"), QStringLiteral("Port"), wheel.device}};
    v.state = wheel.deviceProblem.ok() ? State::Ok : State::Alert;
    v.message = wheel.deviceProblem.text;
    return v;
}

Vector WheelDevice::filterSlot(const FilterWheel::State& wheel) const {
    Vector v = vector(Kind::Number, FilterSlot, QStringLiteral("Filter"),
                      QStringLiteral("Main Control"), Perm::ReadWrite, wheel.limits.move);
    v.range = {QStringLiteral("%1.0f"), 1, double(FilterWheel::SlotCount), 1};
    v.members = {{SlotValue, QStringLiteral("Filter"), QString::number(wheel.slot)}};
    if (!wheel.linkAnswers) {
        v.state = State::Alert;
        v.message = wheel.linkWarning();
    } else if (wheel.moving) {
        v.state = State::Busy;
    } else {
        v.state = wheel.positionProblem.ok() ? State::Ok : State::Alert;
        v.message = wheel.positionProblem.text;
    }
    return v;
}

// Names as the wheel holds them, without the blanks that fill them to eight characters. A
// store that came through says where the wheel holds a name otherwise than asked.
Vector WheelDevice::filterName(const FilterWheel::State& wheel) const {
    Vector v = vector(Kind::Text, FilterName, QStringLiteral("Filter names"),
                      QStringLiteral("Filter"), Perm::ReadWrite, wheel.limits.store);
    for (int slot = 1; slot <= wheel.names.size(); ++slot)
        v.members.append({nameMember(slot), QStringLiteral("Filter #%1").arg(slot),
                          FilterWheel::shownName(wheel.names[slot - 1])});
    const Result& stored = wheel.storeOutcome;
    v.state = wheel.storing ? State::Busy : stored.ok() ? State::Ok : State::Alert;
    v.message = v.state == State::Busy ? QString() : stored.text;
    return v;
}

// Once the event that changed the face has been handled: within one intent the face may pass
// through states that clients are not to see (connected and not yet connecting, say).
void WheelDevice::updateSoon() {
    if (std::exchange(m_updateDue, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_updateDue)
                update();
        },
        Qt::QueuedConnection);
}

// Whatever changed, whoever changed it: a vector that came is defined, one that changed is
// updated and one that went is deleted, in the order of the vectors, so that CONNECTION says
// Ok before the wheel's vectors come and Idle before they go.
// A vector shown in Alert to a client whose request was refused (while a box was open on the
// panel, say) is sent as it truly is with the next change of the face, such as the box
// closing; another request is no such change. FILTER_SLOT is not: see refuse().
void WheelDevice::update(bool faceChanged) {
    m_updateDue = false;
    const QList<Vector> now = current();
    const QSet<QString> alerted = faceChanged ? std::exchange(m_alerted, {}) : QSet<QString>();
    for (const Vector& vector : now) {
        const Vector* before = shown(vector.name);
        if (!before)
            publishVector(vector, defVector(m_name, vector, stamp()));
        else if (*before != vector || alerted.contains(vector.name))
            publishVector(vector, setVector(m_name, vector, stamp()));
    }
    for (const Vector& gone : std::exchange(m_shown, now))
        if (!shown(gone.name))
            publishVector(gone, delProperty(m_name, gone.name, stamp()));
}

void WheelDevice::publishVector(const Vector& vector, const QByteArray& xml) {
    m_publishedNow.insert(vector.name);
    emit publish(vector.name, xml);
}

const Vector* WheelDevice::shown(const QString& property) const {
    for (const Vector& vector : m_shown)
        if (vector.name == property)
            return &vector;
    return nullptr;
}

QByteArray WheelDevice::take(const Element& element, Interest& interest) {
    const QString& tag = element.name;
    if (tag == u"getProperties")
        return getProperties(element, interest);
    if (tag == u"enableBLOB")
        return enableBlob(element);
    if (tag.startsWith(u"new") && tag.endsWith(u"Vector"))
        return newVector(element, interest);
    return say(QString(),
               QStringLiteral("<%1> is nothing a client sends; it is ignored.").arg(tag));
}

QByteArray WheelDevice::skipped(const QString& what) {
    const QString text = QStringLiteral("Skipped %1 from the INDI server; reading goes on with the "
                                        "next element.")
                             .arg(what);
    m_wheel.refused(QStringLiteral("INDI: ") + text);
    return say(m_name, text);
}

QByteArray WheelDevice::catchUp(const Interest& interest) const {
    QByteArray xml;
    for (const Vector& vector : m_shown)
        if (interest.wants(vector.name))
            xml += defVector(m_name, vector, stamp()) + setVector(m_name, vector, stamp());
    for (const QString& property : Properties)
        if (!shown(property) && interest.wants(property))
            xml += delProperty(m_name, property, stamp());
    return xml;
}

QByteArray WheelDevice::noSuchDevice(const QString& device) const {
    return say(QString(),
               QStringLiteral("There is no device \"%1\" here, only \"%2\".").arg(device, m_name));
}

// All of the device's vectors, or the one named; a client that asks for the wheel's vectors
// while they are not there hears of them when they come.
QByteArray WheelDevice::getProperties(const Element& element, Interest& interest) const {
    const QString device = element.attribute(QStringLiteral("device"));
    const QString property = element.attribute(QStringLiteral("name"));
    if (!device.isEmpty() && device != m_name)
        return noSuchDevice(device);
    if (!property.isEmpty() && !Properties.contains(property))
        return say(m_name, QStringLiteral("%1 has no property %2.").arg(m_name, property));
    interest.add(property);
    QByteArray definitions;
    for (const Vector& vector : m_shown)
        if (property.isEmpty() || vector.name == property)
            definitions += defVector(m_name, vector, stamp());
    return definitions;
}

// The device has no BLOBs, so there is nothing to send or hold back.
QByteArray WheelDevice::enableBlob(const Element& element) const {
    const QString device = element.attribute(QStringLiteral("device"));
    if (device != m_name)
        return noSuchDevice(device);
    const QString policy = element.text.trimmed();
    if (policy == u"Never" || policy == u"Also" || policy == u"Only")
        return {};
    return say(m_name, QStringLiteral("enableBLOB takes Never, Also or Only; \"%1\" is none of "
                                      "them.")
                           .arg(policy));
}

QByteArray WheelDevice::newVector(const Element& element, const Interest& interest) {
    const QString device = element.attribute(QStringLiteral("device"));
    const QString property = element.attribute(QStringLiteral("name"));
    if (device != m_name)
        return noSuchDevice(device);
    const Vector* found = shown(property);
    if (!found)
        return say(m_name, absent(property));
    const Vector target = *found; // the vectors shown change while the request is carried out
    const QString kind = kindName(target.kind);
    if (element.name != QStringLiteral("new%1Vector").arg(kind))
        return refuse(target, QStringLiteral("%1 is a %2 vector; it takes new%3Vector.")
                                  .arg(property, kind.toLower(), kind));
    if (target.perm == Perm::ReadOnly)
        return refuse(target, QStringLiteral("%1 is read-only.").arg(property));
    Values values;
    for (const Element& one : element.children) {
        const QString member = one.attribute(QStringLiteral("name"));
        if (one.name != QStringLiteral("one") + kind)
            return refuse(target, QStringLiteral("%1 takes one%2 members; <%3> is none.")
                                      .arg(property, kind, one.name));
        if (!target.member(member))
            return refuse(target, QStringLiteral("%1 has no member %2.").arg(property, member));
        values.insert(member, one.text.trimmed());
    }
    if (values.isEmpty())
        return refuse(target, QStringLiteral("%1 came without a member.").arg(property));
    return change(target, values, interest);
}

// The requester hears the change with everyone else; when nothing changed (a connect while
// connected), or it does not follow the vector, it hears the vector as it is.
QByteArray WheelDevice::change(const Vector& vector, const Values& values,
                               const Interest& interest) {
    m_publishedNow.clear();
    QString refused;
    Result result;
    if (vector.name == QLatin1String(Connection))
        result = connectOrDisconnect(values, &refused);
    else if (vector.name == QLatin1String(FilterSlot))
        result = moveTo(values, &refused);
    else if (m_options.handles(vector.name))
        result = m_options.change(vector.name, values, &refused);
    else
        result = rename(values);
    update(false);
    const Vector* now = shown(vector.name);
    if (!refused.isEmpty() || !result.ok())
        return refuse(now ? *now : vector, refused.isEmpty() ? result.text : refused);
    if (!now || (m_publishedNow.contains(vector.name) && interest.wants(vector.name)))
        return {};
    return setVector(m_name, *now, stamp());
}

Result WheelDevice::connectOrDisconnect(const Values& values, QString* refused) {
    for (const QString& value : values)
        if (value != u"On" && value != u"Off") {
            *refused = QStringLiteral("A switch is On or Off; \"%1\" is neither.").arg(value);
            return {};
        }
    const bool connect = values.value(QStringLiteral("CONNECT")) == u"On";
    const bool disconnect = values.value(QStringLiteral("DISCONNECT")) == u"On";
    if (connect == disconnect) {
        *refused = QStringLiteral("One of CONNECT and DISCONNECT is On, and only one.");
        return {};
    }
    return connect ? m_wheel.connectWheel() : m_wheel.disconnectWheel();
}

Result WheelDevice::moveTo(const Values& values, QString* refused) {
    const QString text = values.value(SlotValue);
    const std::optional<double> number = parseNumber(text);
    if (!number) {
        *refused = QStringLiteral("\"%1\" is not a number.").arg(text);
        return {};
    }
    if (*number != std::round(*number) || *number < 1 || *number > FilterWheel::SlotCount) {
        *refused = QStringLiteral("%1 is not a slot: the wheel has slots 1 to %2.")
                       .arg(numberText(*number))
                       .arg(FilterWheel::SlotCount);
        return {};
    }
    return m_wheel.goTo(int(*number));
}

// The names not given stay as the wheel holds them.
Result WheelDevice::rename(const Values& values) {
    QStringList names = m_wheel.state().names;
    for (int slot = 1; slot <= names.size(); ++slot)
        if (values.contains(nameMember(slot)))
            names[slot - 1] = values.value(nameMember(slot));
    return m_wheel.storeNames(names);
}

// Said to the requester alone: the vector as it is, in Alert, with the reason; and to the
// wheel's log, in bounds, since nobody may be watching the client. No other client hears of
// it; the vector shows its true state to the requester again with its next update. A refused
// move's Alert stays until FILTER_SLOT itself changes, as it does when the next move begins: a
// client waiting for the end of its move (Ekos's filter manager) takes an Ok for that end, and
// would go on at a slot the wheel never left for it.
QByteArray WheelDevice::refuse(const Vector& vector, const QString& why) {
    m_wheel.refused(QStringLiteral("INDI: %1 refused: %2").arg(vector.name, why));
    if (vector.name != QLatin1String(FilterSlot))
        m_alerted.insert(vector.name);
    Vector alert = vector;
    alert.state = State::Alert;
    alert.message = why;
    return setVector(m_name, alert, stamp());
}

// Why a property of the device is not there now, or that it is none of the device's.
QString WheelDevice::absent(const QString& property) const {
    if (property == QLatin1String(DriverOptions::SystemPorts))
        return QStringLiteral("%1 is there only while this machine has a serial device.")
            .arg(property);
    if (Properties.contains(property))
        return QStringLiteral("%1 is there only while the wheel is connected.").arg(property);
    return QStringLiteral("%1 has no property %2.").arg(m_name, property);
}

QByteArray WheelDevice::say(const QString& device, const QString& text) const {
    return message(device, text, stamp());
}

} // namespace indi

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_WheelDevice.cpp"
