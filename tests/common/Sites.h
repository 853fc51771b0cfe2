#pragma once

#include "AlpacaClient.h"
#include "SetupPageClient.h"
#include "TimeLimits.h"
#include "alpaca/AlpacaServer.h"
#include "alpaca/FilterWheelDevice.h"
#include "module/Entry.h"
#include "webhost/BoundedTcpServer.h"
#include "webhost/WebHost.h"

#include <QHostAddress>
#include <QUrl>
#include <memory>

// The front-ends as a bench serves them over a wheel, whichever face that is: the fake face of
// the front-ends' own tests, or the real stack's of the tests that go end to end. A bench's
// first base holds its wheel, so that the wheel is there before the site that serves it.

// The Alpaca server on a web host on the loopback address at a free port.
struct AlpacaSite {
    FilterWheelDevice device;
    WebHost web;
    AlpacaServer server;
    std::unique_ptr<AlpacaClient> client;

    // seed: what the server's unique ID stands for, the port map's description of port 1.
    AlpacaSite(FilterWheel& wheel, const QString& seed, quint16 discoveryPort = 0,
               std::chrono::milliseconds requestLimit = BoundedTcpServer::RequestLimit)
        : device(wheel), server(device, web, seed) {
        web.setRequestLimit(requestLimit);
        wheel.setServed(true); // as the programs mark it once a network device serves
        QString error;
        if (!web.start({QHostAddress(QHostAddress::LocalHost), 0}, &error, discoveryPort))
            qWarning("the Alpaca server did not start: %s", qPrintable(error));
        client = std::make_unique<AlpacaClient>(web.httpPort());
    }

    bool connectingDone() {
        const AlpacaClient::Reply r = client->get(QStringLiteral("connecting"));
        return r.error() == 0 && r.value() == QJsonValue(false);
    }

    // Connected over the network, with the wheel's names and position in.
    void connectWheel() {
        QCOMPARE(client->put(QStringLiteral("connect")).error(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(connectingDone(), 10000);
    }
};

// The same with its setup pages as the settings give them (INDI served beside it, a name the
// settings add to this computer's), listening on the address given, which may be an IPv6 one.
struct SetupSite {
    FilterWheelDevice device;
    WebHost web;
    AlpacaServer server;
    std::unique_ptr<AlpacaClient> client;
    QHostAddress listen;

    SetupSite(FilterWheel& wheel, const QString& seed, const QHostAddress& address)
        : device(wheel), server(device, web, seed), listen(address) {
        wheel.setServed(true);
        QString error;
        server.setSetup({QStringLiteral("INDI at 127.0.0.1:7624")},
                        QStringLiteral("Port 1 is the simulator, mapped by the test."));
        web.setHostNames({QStringLiteral("observatory.example")}, QStringLiteral("alpaca"));
        if (!web.start({listen, 0}, &error, 0))
            qWarning("the Alpaca server did not start: %s", qPrintable(error));
        client = std::make_unique<AlpacaClient>(web.httpPort());
    }

    QByteArray here() const {
        const QByteArray address = listen.toString().toLatin1();
        return (listen.protocol() == QAbstractSocket::IPv6Protocol ? '[' + address + ']'
                                                                   : address) +
               ':' + QByteArray::number(web.httpPort());
    }
    QJsonValue focusOffsets() { return client->get(QStringLiteral("focusoffsets")).value(); }

    // Over the server's own address.
    void connectWheel() {
        using setuppage::request;
        QCOMPARE(
            setuppage::send(*this, request("PUT", "/api/v1/filterwheel/0/connect", here())).status,
            200);
        QTRY_VERIFY_WITH_TIMEOUT(
            setuppage::send(*this, request("GET", "/api/v1/filterwheel/0/connecting", here()))
                .body.contains("\"Value\":false"),
            10000);
    }
};

// The network module's entry, compiled into the test program as the module holds it.
extern "C" QObject* vekServe(FilterWheel& wheel, const networkmodule::Request& request,
                             std::vector<networkmodule::Report>* reports);

// What the module's entry serves for Alpaca on the loopback address at a free port: Alpaca,
// and the live panel on the same web host, as vek-wheeld and the panel program serve them.
struct PanelSite {
    std::unique_ptr<QObject> served;
    quint16 port = 0;

    PanelSite(FilterWheel& wheel, const QString& seed) {
        networkmodule::Request request;
        request.listen.insert(QStringLiteral("alpaca"), {QStringLiteral("127.0.0.1"), 0});
        request.uniqueIdSeed = seed;
        std::vector<networkmodule::Report> reports;
        served.reset(vekServe(wheel, request, &reports));
        for (const networkmodule::Report& report : reports) {
            if (!report.error.isEmpty())
                qWarning("not served: %s", qPrintable(report.error));
            // "Alpaca filter wheel served at http://127.0.0.1:PORT/"
            if (report.served.startsWith(QLatin1String("Alpaca")))
                port = quint16(report.served.section(u':', -1).chopped(1).toUInt());
        }
        wheel.setServed(true); // as the programs mark it once a network device serves
    }

    QUrl url(const QString& path, const char* scheme = "http") const {
        return QUrl(
            QStringLiteral("%1://127.0.0.1:%2%3").arg(QLatin1String(scheme)).arg(port).arg(path));
    }
};
