#include "control/Controller.h"
#include "link/SerialComm.h"
#include "ui/AppInfo.h"
#include "ui/MainWindow.h"
#include "ui/QtToolkit.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(appinfo::title());
    QApplication::setApplicationVersion(QStringLiteral("1.0.35"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vek.ico")));

    SerialComm comm;
    comm.setObjectName(QStringLiteral("MSComm1"));
    QtToolkit toolkit;
    Controller controller(comm, toolkit);
    MainWindow window(controller);
    controller.formLoad();
    toolkit.setParentWindow(&window);
    window.show();
    return app.exec();
}
