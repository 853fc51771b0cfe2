#include "Row.h"

#include "AlpacaServer.h"
#include "FilterWheelDevice.h"
#include "HostNames.h"
#include "text/Printable.h"
#include "webhost/WebHost.h"

#include <QRegularExpression>

namespace {

// The filter wheel and its part of the web host, for the rest of the run.
class ServedAlpaca : public QObject {
public:
    ServedAlpaca(FilterWheel& wheel, WebHost& host, const frontend::Hosting& hosting)
        : m_device(wheel), m_server(m_device, host, hosting.uniqueIdSeed) {
        m_server.setSetup(hosting.alsoServed, hosting.portMap);
    }

private:
    FilterWheelDevice m_device;
    AlpacaServer m_server;
};

// A DNS name (letters, digits, hyphens, dots; an IPv4 address is one too), as a client's Host
// header names this computer. Addresses of its own count already.
bool mayNameHost(const QString& name) {
    static const QRegularExpression form(
        QStringLiteral("^(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\.?)+$"));
    return name.size() <= 253 && form.match(name).hasMatch();
}

// The web host listens where [alpaca] says, under the names it gives; what it refuses goes to
// the wheel's log under Alpaca's name.
bool startHost(FilterWheel& wheel, const frontend::Hosting& hosting, frontend::Served& served) {
    WebHost& host = *hosting.web;
    const QStringList names = alpaca::hostNames(hosting, &served.warnings);
    QString error;
    if (!host.isListening() &&
        !host.start({QHostAddress(hosting.listen->address), hosting.listen->port}, &error)) {
        served.error = QStringLiteral("The Alpaca server cannot start on %1: %2")
                           .arg(hosting.listen->hostAndPort(), error);
        return false;
    }
    host.setHostNames(names, hosting.section);
    host.setRefusalLog(hosting.name, [&wheel](const QString& line) { wheel.refused(line); });
    if (!host.discoveryProblem().isEmpty())
        served.warnings.append(QStringLiteral("Alpaca discovery is off: %1. Clients find the "
                                              "wheel only when given its address and port.")
                                   .arg(host.discoveryProblem()));
    return true;
}

void serve(FilterWheel& wheel, const frontend::Hosting& hosting, frontend::Served& served) {
    if (!hosting.listen || !hosting.web)
        return;
    served.uses.focusOffsets = true;
    if (!startHost(wheel, hosting, served))
        return;
    served.server = std::make_unique<ServedAlpaca>(wheel, *hosting.web, hosting);
    served.said = QStringLiteral("Alpaca filter wheel served at %1").arg(hosting.web->url());
}

} // namespace

QStringList alpaca::hostNames(const frontend::Hosting& hosting, QStringList* problems) {
    QStringList names;
    const QString given = hosting.settings.value(QStringLiteral("host-names"));
    for (const QString& entry : given.split(u',', Qt::SkipEmptyParts)) {
        const QString name = entry.trimmed();
        if (mayNameHost(name))
            names.append(name);
        else if (!name.isEmpty())
            problems->append(QStringLiteral("%1: [%2] host-names: '%3' ignored: a host name is "
                                            "needed")
                                 .arg(hosting.settingsPath, hosting.section, printable(name)));
    }
    return names;
}

frontend::Row alpaca::row() {
    return {"Alpaca", "alpaca", true, serve};
}
