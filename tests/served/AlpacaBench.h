#pragma once

#include "Bench.h"
#include "Sites.h"

// The whole program with its network device: the panel, the wheel simulator on a
// pseudo-terminal, and the Alpaca server on a web host on the loopback address at a free port.
struct AlpacaBench : OnBench, AlpacaSite {
    explicit AlpacaBench(WheelOptions options = {}, quint16 discoveryPort = 0,
                         std::chrono::milliseconds requestLimit = BoundedTcpServer::RequestLimit)
        : OnBench(std::move(options)),
          AlpacaSite(wheel, panel.pty.slavePath(), discoveryPort, requestLimit) {}
};
