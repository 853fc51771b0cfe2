// The floor for the service benchmark: the least a headless Qt program that serves a serial
// device over HTTP does. It opens port 1's device at the wheel's speed and answers one route
// with a JSON value, as the Alpaca position does.
//
//   bench_service_floor --port 1=PATH --alpaca PORT

#include <QCoreApplication>
#include <QHttpServer>
#include <QJsonObject>
#include <QSerialPort>
#include <QStringList>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qsizetype portAt = args.indexOf(QStringLiteral("--port"));
    const qsizetype listenAt = args.indexOf(QStringLiteral("--alpaca"));
    if (portAt < 0 || listenAt < 0 || portAt + 1 >= args.size() || listenAt + 1 >= args.size())
        return 2;
    QSerialPort port(args[portAt + 1].section(u'=', 1));
    if (!port.open(QIODevice::ReadWrite) || !port.setBaudRate(19200))
        return 1;
    QHttpServer server;
    server.route(QStringLiteral("/api/v1/filterwheel/0/position"), [] {
        return QJsonObject{{"Value", 0}, {"ErrorNumber", 0}, {"ErrorMessage", ""}};
    });
    if (server.listen(QHostAddress(QHostAddress::LocalHost),
                      quint16(args[listenAt + 1].toUInt())) == 0)
        return 1;
    return app.exec();
}
