#pragma once

#include "JournalLog.h"
#include "SystemdNotifier.h"
#include "UnattendedToolkit.h"
#include "app/NetworkDevice.h"
#include "app/Startup.h"
#include "control/Controller.h"
#include "control/WatchedToolkit.h"
#include "face/ControllerWheel.h"
#include "face/FocusOffsets.h"
#include "face/SavedConfig.h"
#include "link/SerialComm.h"

#include <QObject>

// The wheel served without a window: the panel's controller behind the wheel's face, the
// port map, and the network devices (or the INDI driver's stream), with every change the face
// reports in the log. Boxes are answered as a user who clicked OK or Yes would; whoever's
// request caused one gets its error.
class WheelService : public QObject {
    Q_OBJECT
public:
    WheelService(const Configuration& config, JournalLog& log, QObject* parent = nullptr);

    // Opens port 1 and starts serving; false, with the reason in the log, when nothing
    // serves.
    bool start();
    // As the panel's Exit: "WEXITS" reaches the wheel, then the program ends.
    void exit();

    FilterWheel& wheel() { return m_wheel; }

private:
    bool serve();
    void connectAtStart();
    void inputEnded(const QString& why);

    Configuration m_config;
    JournalLog& m_log;
    // Before the wheel, which may still report changes while it is taken down.
    SystemdNotifier m_systemd;
    SerialComm m_comm;
    UnattendedToolkit m_toolkit;
    WatchedToolkit m_boxes{m_toolkit};
    Controller m_controller{m_comm, m_boxes};
    ControllerWheel m_wheel{m_controller, m_boxes};
    FocusOffsets m_offsets{m_config.offsetsFile};
    SavedConfig m_savedConfig{m_config.savedConfigFile};
    std::vector<networkdevice::Started> m_served;
};
