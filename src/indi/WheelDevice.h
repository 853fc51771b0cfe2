#pragma once

#include "DriverOptions.h"
#include "ElementReader.h"
#include "Messages.h"
#include "face/FilterWheel.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <chrono>

namespace indi {

// What one client asked to hear of, by getProperties: every property of the device, or the
// ones it named. A client that has asked for nothing hears nothing.
class Interest {
public:
    void add(const QString& property); // empty: all of them
    // An empty property stands for the device's own lines, which go to every client that
    // asked for anything of it.
    bool wants(const QString& property) const;

private:
    bool m_all = false;
    QSet<QString> m_properties;
};

// The wheel as an INDI filter wheel, over the wheel's face: the connection, what the driver
// is, the device path, what a serial driver offers to choose and save (DriverOptions), and
// while the wheel is connected its slot and filter names. Every change of the face, whoever
// caused it, goes to every client as an update, and the face's log lines go as messages. No
// request waits for the wheel: a move, connecting and storing names go on after the answer,
// and their end comes as an update.
class WheelDevice : public QObject {
    Q_OBJECT
public:
    static constexpr char Connection[] = "CONNECTION";
    static constexpr char DriverInfo[] = "DRIVER_INFO";
    static constexpr char DevicePort[] = "DEVICE_PORT";
    static constexpr char FilterSlot[] = "FILTER_SLOT";
    static constexpr char FilterName[] = "FILTER_NAME";
    // The wheel's bit among the kinds of device a driver may be.
    static constexpr int FilterInterface = 16;
    // How often the machine's serial devices are read again for SYSTEM_PORTS: an adapter
    // plugged in shows within this time.
    static constexpr std::chrono::milliseconds PortScanInterval{3000};

    // What clients save the face keeps; the traffic log stays off until a client turns it on
    // or loads a saved configuration that has it on.
    WheelDevice(FilterWheel& wheel, const QString& name, QObject* parent = nullptr);

    QString name() const { return m_name; }

    // One element from a client; what is for that client alone comes back. What changes goes
    // to every client through publish(), before this returns.
    QByteArray take(const Element& element, Interest& interest);
    // What a client sent that could not be read and was skipped: said to that client, and to
    // the log in bounds.
    QByteArray skipped(const QString& what);
    // Every property the client follows as it is now, for a client that lost some of what it
    // was sent: defined and set where it is there (a client that has it takes the values from
    // the update), deleted where it is not.
    QByteArray catchUp(const Interest& interest) const;
    // A line of the front-end's own for the log and every client.
    void tell(FilterWheel::Severity severity, const QString& text) { m_wheel.tell(severity, text); }

signals:
    // For every client whose interest takes the property; an empty property is a line of the
    // device's log.
    void publish(const QString& property, const QByteArray& xml);

private:
    using Values = QMap<QString, QString>;

    QList<Vector> current() const;
    Vector connection(const FilterWheel::State& wheel) const;
    Vector driverInfo() const;
    Vector devicePort(const FilterWheel::State& wheel) const;
    Vector filterSlot(const FilterWheel::State& wheel) const;
    Vector filterName(const FilterWheel::State& wheel) const;
    void updateSoon();
    // After a change of the face, the vectors alerted to a refused client are sent as they are.
    void update(bool faceChanged = true);
    void publishVector(const Vector& vector, const QByteArray& xml);

    QByteArray getProperties(const Element& element, Interest& interest) const;
    QByteArray enableBlob(const Element& element) const;
    QByteArray newVector(const Element& element, const Interest& interest);
    QByteArray change(const Vector& vector, const Values& values, const Interest& interest);
    FilterWheel::Result connectOrDisconnect(const Values& values, QString* refused);
    FilterWheel::Result moveTo(const Values& values, QString* refused);
    FilterWheel::Result rename(const Values& values);
    QByteArray refuse(const Vector& vector, const QString& why);
    QByteArray noSuchDevice(const QString& device) const;
    QByteArray say(const QString& device, const QString& text) const;
    QString absent(const QString& property) const;
    const Vector* shown(const QString& property) const;

    FilterWheel& m_wheel;
    QString m_name;
    DriverOptions m_options;
    QTimer m_portScan;
    QList<Vector> m_shown;        // as clients last heard them, in the order defined
    QSet<QString> m_publishedNow; // during a request: the vectors it has updated already
    QSet<QString> m_alerted;      // refused to a client, which saw them in Alert
    bool m_updateDue = false;
};

} // namespace indi
