#pragma once

#include "AlpacaClient.h"
#include "Bench.h"
#include "TimeLimits.h"
#include "alpaca/AlpacaServer.h"
#include "alpaca/FilterWheelDevice.h"
#include "webhost/BoundedTcpServer.h"
#include "webhost/WebHost.h"

// The whole program with its network device: the panel, the wheel simulator on a
// pseudo-terminal, and the Alpaca server on a web host on the loopback address at a free port.
struct AlpacaBench {
    Bench panel;
    FilterWheel& wheel;
    FilterWheelDevice device;
    WebHost web;
    AlpacaServer server;
    std::unique_ptr<AlpacaClient> client;

    explicit AlpacaBench(WheelOptions options = {}, quint16 discoveryPort = 0,
                         std::chrono::milliseconds requestLimit = BoundedTcpServer::RequestLimit)
        : panel(std::move(options)), wheel(panel.face()), device(wheel),
          server(device, web, panel.pty.slavePath()) {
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
