#include "control/Controller.h"
#include "link/SerialComm.h"
#include "ui/MainWindow.h"
#include "ui/WindowLifetime.h"
#include "widgets/AppInfo.h"
#include "widgets/QtToolkit.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(appinfo::title());
    QApplication::setApplicationVersion(appinfo::versionNumber());
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vek.ico")));

    SerialComm comm;
    comm.setObjectName(QStringLiteral("MSComm1"));
    QtToolkit toolkit;
    Controller controller(comm, toolkit);
    MainWindow window(controller);
    controller.formLoad();
    toolkit.setParentWindow(&window);
    window.show();
    // An About box that is still open keeps the program running after the panel is closed.
    QApplication::setQuitOnLastWindowClosed(false);
    EndWhenNoWindowIsOpen lifetime([] { QCoreApplication::quit(); });
    app.installEventFilter(&lifetime);
    return app.exec();
}
