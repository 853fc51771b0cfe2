#pragma once

#include "FakeWheel.h"
#include "PanelClient.h"
#include "Sites.h"

// The live panel as the programs serve it, on a wheel the test scripts: the module's entry
// serving Alpaca on the loopback address at a free port and the live panel on the same web
// host, over a fake face that behaves as a wheel until the test says otherwise.
struct PanelBench : OnFakeWheel, PanelSite {
    explicit PanelBench(const QStringList& names = {})
        : OnFakeWheel(names), PanelSite(wheel, FakeWheel::idle().device) {}
};
