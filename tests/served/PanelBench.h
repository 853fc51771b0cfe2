#pragma once

#include "Bench.h"
#include "PanelClient.h"
#include "Sites.h"

// The whole program as it serves the live panel: the window and controller with the wheel
// simulator on a pseudo-terminal, and the module's entry serving Alpaca on the loopback address
// at a free port and the live panel on the same web host, as vek-wheeld and the panel program do.
struct PanelBench : OnBench, PanelSite {
    explicit PanelBench(WheelOptions options = {})
        : OnBench(std::move(options)), PanelSite(wheel, panel.pty.slavePath()) {}
};
