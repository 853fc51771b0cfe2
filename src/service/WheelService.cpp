#include "WheelService.h"

#include "Version.h"

#include <QCoreApplication>

WheelService::WheelService(const Configuration& config, JournalLog& log, QObject* parent)
    : QObject(parent), m_config(config), m_log(log), m_toolkit([] { QCoreApplication::exit(0); }) {
    m_comm.setPortMap(m_config.ports);
    connect(&m_wheel, &FilterWheel::notice, this,
            [this](FilterWheel::Severity severity, const QString& text) {
                m_log.write(severity, text);
            });
}

bool WheelService::start() {
    m_log.information(
        QStringLiteral("VEK Controller %1 service started.").arg(QLatin1String(version::Text)));
    m_controller.formLoad();
    if (m_config.alpaca && !serveAlpaca())
        return false;
    if (m_config.indi && !serveIndi())
        return false;
    m_log.information(QStringLiteral("Port 1 is %1.").arg(m_wheel.device()));
    if (m_config.connectAtStart) {
        const FilterWheel::Result connected = m_wheel.connectWheel();
        if (!connected.ok())
            m_log.error(QStringLiteral("Connecting at start failed: %1").arg(connected.text));
    }
    return true;
}

bool WheelService::serveAlpaca() {
    m_alpaca = networkdevice::start(m_wheel, *m_config.alpaca,
                                    m_config.ports.devicePath(1).value_or(QString()));
    if (!m_alpaca.warning.isEmpty())
        m_log.warning(m_alpaca.warning);
    if (!m_alpaca.server) {
        m_log.error(m_alpaca.error);
        return false;
    }
    m_log.information(m_alpaca.served);
    return true;
}

bool WheelService::serveIndi() {
    m_indi = networkdevice::start(m_wheel, *m_config.indi, QString(), networkdevice::Protocol::Indi,
                                  m_config.indiDevice);
    if (!m_indi.server) {
        m_log.error(m_indi.error);
        return false;
    }
    m_log.information(m_indi.served);
    return true;
}

void WheelService::exit() {
    m_log.information(QStringLiteral("Ending: the wheel leaves serial-command mode."));
    m_controller.mnuExitClick();
}
