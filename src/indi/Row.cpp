/*
 * Offers the wheel as an INDI device, over TCP or on the program's standard streams, through one
 * function that row() hands to the frontend. serve() picks the way, settles the device's name and
 * builds the device together with its transport. The pair passes to the Served record only once it
 * has started; a failure leaves a reason there instead, and the pair is destroyed on return.
 */
#include "Row.h"

#include "DeviceName.h"
#include "DriverStream.h"
#include "IndiServer.h"
#include "WheelDevice.h"
#include "text/Printable.h"

#include <QHostAddress>
#include <algorithm>
#include <memory>

namespace {

// The INDI device and its server, for the rest of the run.
class ServedIndi : public QObject {
public:
    ServedIndi(FilterWheel& wheel, const QString& device)
        : m_device(wheel, device), m_server(m_device) {}

    // An address that QHostAddress cannot read becomes a null one, which the server refuses with a
    // reason.
    bool listen(const frontend::Listen& where, QString* error) {
        return m_server.listen(QHostAddress(where.address), where.port, error);
    }

private:
    // Declared before the server, which keeps a reference to it: the device is built first and
    // destroyed last.
    indi::WheelDevice m_device;
    indi::IndiServer m_server;
};

// The INDI device on the program's standard input and output, for the rest of the run.
class ServedDriver : public QObject {
public:
    ServedDriver(FilterWheel& wheel, const QString& device,
                 const std::function<void(const QString&)>& inputEnded)
        : m_device(wheel, device), m_stream(m_device, indi::DriverStream::StandardInput,
                                            indi::DriverStream::StandardOutput) {
        // Connected before start() can be called, so no end of input is missed. The callback is
        // captured by value, since the Hosting it came from need not last as long as this object;
        // it may be empty, and calling an empty one would throw.
        QObject::connect(&m_stream, &indi::DriverStream::ended, this,
                         [inputEnded](const QString& why) {
                             if (inputEnded)
                                 inputEnded(why);
                         });
    }

    bool start(QString* error) { return m_stream.start(error); }

private:
    // Before the stream, which is built on it, for the same reason as in ServedIndi.
    indi::WheelDevice m_device;
    indi::DriverStream m_stream;
};

void serveOnStreams(FilterWheel& wheel, const frontend::Hosting& hosting, const QString& device,
                    frontend::Served& served) {
    auto driver = std::make_unique<ServedDriver>(wheel, device, hosting.inputEnded);
    QString error;
    if (!driver->start(&error)) {
        served.error = QStringLiteral("The INDI driver cannot start: %1").arg(error);
        return;
    }
    served.server = std::move(driver);
    served.said =
        QStringLiteral("INDI device \"%1\" served on standard input and output").arg(device);
}

// An INDI client is given the address and port, as here.
void serveOnTcp(FilterWheel& wheel, const frontend::Hosting& hosting, const QString& device,
                frontend::Served& served) {
    // hosting.listen must be set; serve() comes here only when it is.
    const QString where = hosting.listen->hostAndPort();
    auto server = std::make_unique<ServedIndi>(wheel, device);
    QString error;
    if (!server->listen(*hosting.listen, &error)) {
        served.error = QStringLiteral("The INDI server cannot start on %1: %2").arg(where, error);
        return;
    }
    served.server = std::move(server);
    served.said = QStringLiteral("INDI device \"%1\" served at %2").arg(device, where);
    served.line = QStringLiteral("INDI at %1").arg(where);
}

void serve(FilterWheel& wheel, const frontend::Hosting& hosting, frontend::Served& served) {
    // With neither way asked for, served is left untouched: no server and no error.
    if (!hosting.standardStreams && !hosting.listen)
        return;
    // Set before the start is tried, so it stands even if that fails.
    served.uses.savedChoices = true;
    const QString device = indi::deviceName(hosting, &served.warnings);
    // The standard streams win when a listening address is given as well.
    if (hosting.standardStreams)
        serveOnStreams(wheel, hosting, device, served);
    else
        serveOnTcp(wheel, hosting, device, served);
}

// Both values go in by a single arg() call, because what holds the user's own text: a "%2" in it
// would be filled in by a second call.
QString refusedName(const QString& what) {
    return QStringLiteral("%1 ignored: a name of 1 to %2 printable characters, without '@' or "
                          "blanks around it, is needed")
        .arg(what, QString::number(indi::MaxDeviceName));
}

} // namespace

// The length is counted in UTF-16 units, and each unit is tested alone. Half of a surrogate pair
// is not printable, so a name with a character above U+FFFF is refused.
bool indi::mayNameDevice(const QString& name) {
    if (name.isEmpty() || name.size() > MaxDeviceName || name != name.trimmed())
        return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) { return c.isPrint() && c != u'@'; });
}

// An INDI server names the driver it starts in INDIDEV when its user gave it a name (several
// of one driver).
QString indi::deviceName(const frontend::Hosting& hosting, QStringList* problems) {
    // The default stands until something better is found. A refused setting leaves it in place and
    // adds a problem, so problems must not be null.
    QString name = QString::fromLatin1(DefaultDevice);
    const auto device = hosting.settings.constFind(QStringLiteral("device"));
    if (device != hosting.settings.constEnd()) {
        if (mayNameDevice(*device))
            name = *device;
        else
            problems->append(
                QStringLiteral("%1: ").arg(hosting.settingsPath) +
                refusedName(
                    QStringLiteral("[%1] device=%2").arg(hosting.section, printable(*device))));
    }
    const QString named = qEnvironmentVariable("INDIDEV");
    // INDIDEV counts only on the standard streams; a TCP server ignores it. Set but empty is the
    // same as unset.
    if (!hosting.standardStreams || named.isEmpty())
        return name;
    if (mayNameDevice(named))
        return named;
    // A refused INDIDEV falls back to the name found above: with device=Wheel and INDIDEV=A@B the
    // device is "Wheel", and a problem is reported.
    problems->append(refusedName(QStringLiteral("INDIDEV=%1").arg(printable(named))));
    return name;
}

// serve is handed over here, not called; nothing is opened until the frontend calls it.
frontend::Row indi::row() {
    return {"INDI", "indi", false, serve};
}
