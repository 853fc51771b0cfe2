#include "WheelService.h"

#include "Version.h"

#include "text/Printable.h"

#include <QCoreApplication>

namespace {

// What a user of this program can do for a device that is not opened again by itself: the
// service is started again, or told the device over INDI where it serves INDI; the driver is
// told it by its INDI client.
QString deviceAdvice(const Configuration& config) {
    if (config.program == Program::Driver)
        return QStringLiteral("Choose its device again in DEVICE_PORT to open the port again.");
    if (config.listen.contains(QLatin1String(DriverSection)))
        return QStringLiteral("Restart vek-wheeld to open the port again, or choose its device "
                              "over INDI (DEVICE_PORT).");
    return QStringLiteral("Restart vek-wheeld to open the port again.");
}

} // namespace

WheelService::WheelService(const Configuration& config, JournalLog& log, QObject* parent)
    : QObject(parent), m_config(config), m_log(log),
      m_boxes([this] { QCoreApplication::exit(m_exitStatus); }),
      m_stack(m_boxes,
              {config.ports, {{config.offsetsFile, config.savedConfigFile}}, deviceAdvice(config)}),
      m_wheel(m_stack.wheel()) {
    const auto write = [this](FilterWheel::Severity severity, const QString& text) {
        m_log.write(severity, text);
    };
    connect(&m_wheel, &FilterWheel::notice, this, write);
    connect(&m_wheel, &FilterWheel::logged, this, write);
    connect(&m_wheel, &FilterWheel::changed, this, [this](const FilterWheel::State& state) {
        m_systemd.setStatus(SystemdNotifier::statusOf(state));
    });
    // The log outlives the service, and so any line the port writes as it closes.
    WheelStack::setProgramLog([&log](const QString& line) { log.traffic(line); });
}

bool WheelService::start() {
    m_log.information(QStringLiteral("VEK Controller %1 %2 started.")
                          .arg(QLatin1String(version::Text), m_config.program == Program::Driver
                                                                 ? QStringLiteral("INDI driver")
                                                                 : QStringLiteral("service")));
    // A USB adapter often appears after the services at boot, and nothing orders this one
    // after it: its port is opened when it comes.
    const bool awaiting = m_stack.start();
    if (!serve())
        return false;
    m_systemd.ready(SystemdNotifier::statusOf(m_wheel.state()));
    const QString device = m_wheel.state().device;
    m_log.information(QStringLiteral("Port 1 is %1.").arg(device));
    if (awaiting)
        m_log.warning(QStringLiteral("Port 1: waiting for %1 to appear; it is opened when it "
                                     "does.")
                          .arg(printable(device)));
    connect(&m_stack, &WheelStack::deviceArrived, this, [this] {
        if (m_config.connectAtStart)
            connectAtStart();
    });
    if (m_config.connectAtStart && !awaiting)
        connectAtStart();
    return true;
}

void WheelService::connectAtStart() {
    const FilterWheel::Result connected = m_wheel.connectWheel();
    if (!connected.ok())
        m_log.error(QStringLiteral("Connecting at start failed: %1").arg(connected.text));
}

// Every front-end asked for must serve: a service that serves less than its settings say
// would leave its clients guessing.
bool WheelService::serve() {
    m_serving =
        networkdevice::serve(m_wheel, m_config, [this](const QString& why) { inputEnded(why); });
    tellWhatIsKept();
    bool all = true;
    for (const networkdevice::Started& front : m_serving.started) {
        for (const QString& warning : front.warnings)
            m_log.warning(warning);
        if (!front.served.isEmpty())
            m_log.information(front.served);
        if (!front.error.isEmpty()) {
            m_log.error(front.error);
            all = false;
        }
    }
    if (all && !m_serving.server) {
        m_log.error(QStringLiteral("Nothing is served: no front-end of this program has a "
                                   "section of %1 that says where to listen.")
                        .arg(m_config.settingsPath));
        return false;
    }
    return all;
}

// Where the files that the front-ends served may change are kept.
void WheelService::tellWhatIsKept() {
    if (m_serving.usesFocusOffsets) {
        m_log.information(
            QStringLiteral("Focus offsets are kept in %1.").arg(printable(m_wheel.offsetsKept())));
        if (const QString problem = m_stack.offsetsProblemAtStart(); !problem.isEmpty())
            m_log.warning(problem);
    }
    if (m_serving.usesSavedChoices)
        m_log.information(QStringLiteral("What INDI clients save is kept in %1.")
                              .arg(printable(m_wheel.choicesKept())));
}

// The INDI server ends its driver by closing its input: as systemctl stop ends the service.
// An input that cannot be read or an output that cannot be written ends it too, but as a
// failure, which the server's log shows with the status.
void WheelService::inputEnded(const QString& why) {
    if (why.isEmpty()) {
        m_log.information(QStringLiteral("The INDI server closed the driver's input."));
    } else {
        m_log.error(why);
        m_exitStatus = 1;
    }
    exit();
}

// A port that was never opened has no wheel to tell: the end is quiet, not an error.
void WheelService::exit() {
    m_systemd.stopping();
    if (!m_stack.portOpen())
        m_log.information(QStringLiteral("Ending: port 1 is not open, so there is no wheel to "
                                         "tell."));
    else
        m_log.information(QStringLiteral("Ending: the wheel leaves serial-command mode."));
    m_stack.exit();
}

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_WheelService.cpp"
