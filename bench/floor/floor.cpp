// The floor for the start-up benchmark: the least a Qt Widgets program that talks to a serial
// port does. It opens port 1's device as the controller would and shows one window with one
// line of text.

#include <QApplication>
#include <QLabel>
#include <QSerialPort>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QSerialPort port(qEnvironmentVariable("VEK_COM1"));
    if (port.open(QIODevice::ReadWrite))
        port.setBaudRate(19200);
    QLabel window(QStringLiteral("Floor"));
    window.setObjectName(QStringLiteral("floor"));
    window.resize(250, 380);
    window.show();
    return app.exec();
}
