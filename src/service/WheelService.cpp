#include "WheelService.h"

#include <QCoreApplication>

namespace {

QString url(const ListenAddress& where) {
    const QString address =
        where.address.contains(u':') ? u'[' + where.address + u']' : where.address;
    return QStringLiteral("http://%1:%2/").arg(address).arg(where.port);
}

} // namespace

WheelService::WheelService(const Setup& setup, JournalLog& log, QObject* parent)
    : QObject(parent), m_setup(setup), m_log(log),
      m_toolkit([] { QCoreApplication::exit(0); }) {
    m_comm.setPortMap(m_setup.ports);
    connect(&m_wheel, &FilterWheel::notice, this,
            [this](FilterWheel::Severity severity, const QString& text) {
                m_log.write(severity, text);
            });
}

bool WheelService::start() {
    m_controller.formLoad();
    if (m_setup.alpaca && !serveAlpaca())
        return false;
    m_log.information(QStringLiteral("Port 1 is %1.").arg(m_wheel.device()));
    if (m_setup.connectAtStart) {
        const FilterWheel::Result connected = m_wheel.connectWheel();
        if (!connected.ok())
            m_log.error(QStringLiteral("Connecting at start failed: %1").arg(connected.text));
    }
    return true;
}

bool WheelService::serveAlpaca() {
    const ListenAddress& where = *m_setup.alpaca;
    m_alpaca = networkdevice::start(m_wheel, where, m_setup.ports.devicePath(1).value_or(QString()));
    if (!m_alpaca.warning.isEmpty())
        m_log.warning(m_alpaca.warning);
    if (!m_alpaca.server) {
        m_log.error(QStringLiteral("The Alpaca server cannot start on %1: %2")
                        .arg(url(where), m_alpaca.error));
        return false;
    }
    m_log.information(QStringLiteral("Alpaca filter wheel served at %1").arg(url(where)));
    return true;
}

void WheelService::exit() {
    m_log.information(QStringLiteral("Ending: the wheel leaves serial-command mode."));
    m_controller.mnuExitClick();
}
