#pragma once

#include "JournalLog.h"
#include "SystemdNotifier.h"
#include "app/NetworkDevice.h"
#include "app/Startup.h"
#include "stack/UnattendedToolkit.h"
#include "stack/WheelStack.h"

#include <QObject>

// The wheel served without a window: the stack on the port map, and the network devices (or the
// INDI driver's stream) on its face, with every change the face reports in the log. Boxes are
// answered as a user who clicked OK or Yes would; whoever's request caused one gets its error.
class WheelService : public QObject {
    Q_OBJECT
public:
    WheelService(const Configuration& config, JournalLog& log, QObject* parent = nullptr);

    // Opens port 1 and starts serving; false, with the reason in the log, when nothing
    // serves.
    bool start();
    // As the panel's Exit: "WEXITS" reaches the wheel, then the program ends.
    void exit();

    FilterWheel& wheel() { return m_stack.wheel(); }

private:
    bool serve();
    void tellWhatIsKept();
    void connectAtStart();
    void inputEnded(const QString& why);

    Configuration m_config;
    JournalLog& m_log;
    int m_exitStatus = 0; // the program's, once the wheel has been told it ends
    // Before the wheel, which may still report changes while it is taken down.
    SystemdNotifier m_systemd;
    UnattendedToolkit m_boxes;
    WheelStack m_stack;
    FilterWheel& m_wheel;
    networkdevice::Serving m_serving;
};
