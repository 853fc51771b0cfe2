#pragma once

#include "Messages.h"
#include "face/FilterWheel.h"

#include <QMap>
#include <QStringList>

namespace indi {

// What INDI clients expect of a serial driver besides its device's own properties: the port
// chosen from the machine's serial devices (SYSTEM_PORTS) or by its path (DEVICE_PORT, which
// the device defines), the line (CONNECTION_MODE, DEVICE_BAUD_RATE, DEVICE_AUTO_SEARCH, each
// with the one value the wheel allows), the device's saved choices (CONFIG_PROCESS) and the
// traffic log in the program's log (DEBUG). A client's change is checked here, and a port
// again behind the face, before anything reaches a device; a refusal says why.
class DriverOptions {
public:
    using Values = QMap<QString, QString>;
    using Result = FilterWheel::Result;

    static constexpr char DevicePort[] = "DEVICE_PORT";
    static constexpr char SystemPorts[] = "SYSTEM_PORTS";
    static constexpr char ConnectionMode[] = "CONNECTION_MODE";
    static constexpr char BaudRate[] = "DEVICE_BAUD_RATE";
    static constexpr char AutoSearch[] = "DEVICE_AUTO_SEARCH";
    static constexpr char ConfigProcess[] = "CONFIG_PROCESS";
    static constexpr char Debug[] = "DEBUG";
    // The only speed the wheel's serial line runs at.
    static constexpr int WheelBaud = 19200;

    // What it defines, in the order clients show it (DEVICE_PORT is the device's own).
    static const QStringList& names();

    // Without a saved configuration, CONFIG_PROCESS says that there is none to keep.
    explicit DriverOptions(FilterWheel& wheel);

    QList<Vector> vectors() const;
    // DEVICE_PORT and the vectors it defines.
    bool handles(const QString& property) const;
    // A client's change of one of them. A change refused at once (no value the vector can
    // take) is said in refused; a failure is in the result; both change nothing.
    Result change(const QString& property, const Values& values, QString* refused);
    // Reads the machine's serial devices again; true when the list changed.
    bool readPorts();

private:
    Vector systemPorts() const;
    Vector connectionMode() const;
    Vector baudRate() const;
    Vector autoSearch() const;
    Vector configProcess() const;
    Vector debug() const;

    Result choosePort(const QString& path, QString* refused);
    Result chooseSystemPort(const Values& values, QString* refused);
    Result keepSerial(const Values& values, QString* refused) const;
    Result keepBaud(const Values& values, QString* refused) const;
    Result keepSearchOff(const Values& values, QString* refused) const;
    Result configure(const Values& values, QString* refused);
    Result setDebug(const Values& values, QString* refused);
    Result save();
    Result load();
    Result purge();
    Result loadDefaults();
    void logTraffic(bool on);
    bool inUse(const QString& path) const;

    FilterWheel& m_wheel;
    QStringList m_ports; // as last read
    // What the last load, save, default or purge came to, for every client.
    State m_configState = State::Idle;
    QString m_configSaid;
    bool m_debugAsked = false; // turned on here: off by itself means it met its bound
};

} // namespace indi
