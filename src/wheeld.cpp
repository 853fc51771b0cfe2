/*
 * Runs the wheel as a service with no window: start-up may end it early, then the service is
 * started and the event loop runs until told to exit. The status is 2 when the settings ask for
 * nothing to serve and 1 when the service does not start.
 */
#include "app/EndSignals.h"
#include "app/Startup.h"
#include "service/JournalLog.h"
#include "service/WheelService.h"

#include <QCoreApplication>

int main(int argc, char* argv[]) {
    Startup startup(Program::Service, argc, argv);
    if (const std::optional<int> status = startup.earlyEnd())
        return *status;
    const Configuration config = startup.configuration();
    if (!config.asksToServe()) {
        startup.say(QStringLiteral("nothing to serve: give --alpaca [ADDRESS:]PORT or --indi "
                                   "[ADDRESS:]PORT, or listen=[ADDRESS:]PORT under [alpaca] or "
                                   "[indi] in %1.")
                        .arg(startup.settingsPath()));
        return 2;
    }
    QCoreApplication app(argc, argv);
    JournalLog log;
    // Declared before the signal handler that refers to it, so it is destroyed after that handler.
    WheelService service(config, log);
    // The wheel hears "WEXITS" before the service ends, as at the panel's Exit.
    EndSignals endOnSignal([&service](int) { service.exit(); });
    if (!service.start())
        return 1;
    return app.exec();
}
