#include "app/EndSignals.h"
#include "app/NetworkDevice.h"
#include "app/Startup.h"
#include "control/Controller.h"
#include "face/FilterWheel.h"
#include "link/Trace.h"
#include "stack/WheelStack.h"
#include "ui/MainWindow.h"
#include "ui/WindowLifetime.h"
#include "widgets/AppInfo.h"
#include "widgets/QtToolkit.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    Startup startup(Program::Panel, argc, argv);
    if (const std::optional<int> status = startup.earlyEnd())
        return *status;
    // Before the window, so that what is wrong in the settings file is said at once.
    const Configuration config = startup.configuration();
    QApplication app(argc, argv);
    appinfo::applyToApplication();

    QtToolkit shownBoxes;
    // What the setup pages and INDI clients change is kept in files of the program's own
    // beside the settings file.
    // A device that is not opened again by itself is chosen again in the window, which the
    // network's clients are told too.
    WheelStack stack(shownBoxes,
                     {config.ports,
                      {{config.offsetsFile, config.savedConfigFile}},
                      QStringLiteral("Choose the port again on the VEK Controller window "
                                     "(Config, Select Comm Port).")});
    Controller& controller = stack.controller();
    FilterWheel& wheel = stack.wheel();
    // What the network's requests did, and what came of them, goes to the traffic log.
    const auto traced = [](FilterWheel::Severity, const QString& text) { trace::note(text); };
    QObject::connect(&wheel, &FilterWheel::notice, traced);
    QObject::connect(&wheel, &FilterWheel::logged, traced);
    // A signal ends the run as closing the window does: the port is released (its lock file
    // too) and nothing more is sent to the wheel.
    EndSignals endOnSignal([&controller](int) {
        controller.unload();
        QCoreApplication::exit(0);
    });
    // Serving does not wait for any box: an unattended computer may have nobody to close it.
    const networkdevice::Serving serving = networkdevice::serve(wheel, config);
    if (const QString problem = stack.offsetsProblemAtStart();
        serving.usesFocusOffsets && !problem.isEmpty())
        startup.say(problem);
    for (const networkdevice::Started& front : serving.started)
        for (const QString& said : front.warnings + QStringList{front.served, front.error})
            if (!said.isEmpty())
                startup.say(said);
    MainWindow window(controller);
    controller.formLoad();
    shownBoxes.setParentWindow(&window);
    window.show();
    for (const networkdevice::Started& front : serving.started)
        if (!front.error.isEmpty())
            controller.boxes().messageBox(front.error);
    // An About box that is still open keeps the program running after the panel is closed.
    QApplication::setQuitOnLastWindowClosed(false);
    EndWhenNoWindowIsOpen lifetime([] { QCoreApplication::quit(); });
    app.installEventFilter(&lifetime);
    // A signal taken while a start-up box waited has ended the panel before its loop began.
    return controller.ended() ? 0 : app.exec();
}
