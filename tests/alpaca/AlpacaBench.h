#pragma once

#include "AlpacaClient.h"
#include "FakeWheel.h"
#include "TimeLimits.h"
#include "alpaca/AlpacaServer.h"
#include "alpaca/FilterWheelDevice.h"
#include "webhost/BoundedTcpServer.h"
#include "webhost/WebHost.h"

// The Alpaca server on a web host on the loopback address at a free port, over a wheel the
// test scripts: a fake face that behaves as a wheel until the test says otherwise.
struct AlpacaBench {
    FakeWheel wheel;
    FilterWheelDevice device;
    WebHost web;
    AlpacaServer server;
    std::unique_ptr<AlpacaClient> client;

    explicit AlpacaBench(quint16 discoveryPort = 0,
                         std::chrono::milliseconds requestLimit = BoundedTcpServer::RequestLimit,
                         const QStringList& names = {})
        : device(wheel), server(device, web, FakeWheel::idle().device) {
        FilterWheel::State idle = FakeWheel::idle();
        idle.names = FakeWheel::connectedAt(1, names).names;
        wheel.setState(idle);
        wheel.behaveAsAWheel();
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
