#pragma once

#include "AlpacaClient.h"
#include "Bench.h"
#include "IndiClients.h"
#include "TimeLimits.h"
#include "alpaca/AlpacaServer.h"
#include "alpaca/FilterWheelDevice.h"
#include "indi/IndiServer.h"
#include "indi/WheelDevice.h"
#include "keeping/SavedConfig.h"
#include "webhost/WebHost.h"

#include <QTemporaryDir>

// The whole panel with its network devices: the window and controller, the wheel simulator on
// a pseudo-terminal, the INDI server and the Alpaca server on the loopback address at free
// ports. What INDI clients save goes to a folder of the bench's own.
struct IndiBench : IndiClients<IndiBench> {
    static constexpr char Device[] = "VEK Solvane";

    QTemporaryDir stateDir;
    Bench panel;
    FilterWheel& wheel;
    // What INDI clients saved, as the next run of the program reads it.
    SavedConfig savedConfig{stateDir.filePath(QStringLiteral("vek-controller.config.json"))};
    indi::WheelDevice device;
    indi::IndiServer server;
    FilterWheelDevice alpacaDevice;
    WebHost web;
    AlpacaServer alpacaServer;

    explicit IndiBench(WheelOptions options = {}, const Bench::Port1& port1 = {})
        : panel(std::move(options), false, port1,
                WheelStack::Files{stateDir.filePath(QStringLiteral("vek-controller.offsets.json")),
                                  stateDir.filePath(QStringLiteral("vek-controller.config.json"))}),
          wheel(panel.face()), device(wheel, QString::fromLatin1(Device)), server(device),
          alpacaDevice(wheel), alpacaServer(alpacaDevice, web, panel.pty.slavePath()) {
        wheel.setServed(true); // as the programs mark it once a network device serves
        QString error;
        if (!server.listen(QHostAddress(QHostAddress::LocalHost), 0, &error))
            qWarning("the INDI server did not start: %s", qPrintable(error));
        if (!web.start({QHostAddress(QHostAddress::LocalHost), 0}, &error, 0))
            qWarning("the Alpaca server did not start: %s", qPrintable(error));
    }
};
