#pragma once

#include "FakeWheel.h"
#include "Sites.h"

// The Alpaca server on a web host on the loopback address at a free port, over a wheel the
// test scripts: a fake face that behaves as a wheel until the test says otherwise.
struct AlpacaBench : OnFakeWheel, AlpacaSite {
    explicit AlpacaBench(quint16 discoveryPort = 0,
                         std::chrono::milliseconds requestLimit = BoundedTcpServer::RequestLimit,
                         const QStringList& names = {})
        : OnFakeWheel(names),
          AlpacaSite(wheel, FakeWheel::idle().device, discoveryPort, requestLimit) {}
};
