#pragma once

#include "FakeWheel.h"
#include "IndiClients.h"
#include "TimeLimits.h"
#include "indi/IndiServer.h"
#include "indi/WheelDevice.h"

// The INDI server on the loopback address at a free port, over a wheel the test scripts: a
// fake face that behaves as a wheel until the test says otherwise.
struct IndiBench : IndiClients<IndiBench> {
    static constexpr char Device[] = "VEK Solvane";

    FakeWheel wheel;
    indi::WheelDevice device;
    indi::IndiServer server;

    IndiBench() : device(wheel, QString::fromLatin1(Device)), server(device) {
        wheel.behaveAsAWheel();
        wheel.setServed(true); // as the programs mark it once a network device serves
        QString error;
        if (!server.listen(QHostAddress(QHostAddress::LocalHost), 0, &error))
            qWarning("the INDI server did not start: %s", qPrintable(error));
    }
};
