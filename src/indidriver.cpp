#include "app/EndSignals.h"
#include "app/Startup.h"
#include "service/JournalLog.h"
#include "service/WheelService.h"

#include <QCoreApplication>
#include <csignal>

// The INDI driver: the service's wheel, served on standard input and output to the INDI server
// that started it, its log on standard error. The server starts it without arguments; the
// settings are the user's, as the panel's are.
int main(int argc, char* argv[]) {
    Startup startup(Program::Driver, argc, argv);
    if (const std::optional<int> status = startup.earlyEnd())
        return *status;
    const Configuration config = startup.configuration();
    QCoreApplication app(argc, argv);
#ifdef SIGPIPE
    // A server that has gone is seen as a write that fails and an input that ends.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    JournalLog log(stderr, JournalLog::Form::Words);
    WheelService service(config, log);
    EndSignals endOnSignal([&service](int) { service.exit(); });
    if (!service.start())
        return 1;
    return app.exec();
}
