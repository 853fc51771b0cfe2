#pragma once

#include "net/AlpacaServer.h"
#include "net/FilterWheelDevice.h"

#include <memory>

class Controller;
class WatchedToolkit;

// The panel served as an Alpaca filter wheel for the rest of the run.
class NetworkDevice {
public:
    // Nothing, with the reason in error, when the server cannot listen.
    static std::unique_ptr<NetworkDevice> start(Controller& controller, WatchedToolkit& boxes,
                                                const AlpacaServer::Listen& where,
                                                const QString& uniqueIdSeed, QString* error);

    const AlpacaServer& server() const { return m_server; }

private:
    NetworkDevice(Controller& controller, WatchedToolkit& boxes, const QString& uniqueIdSeed);

    FilterWheelDevice m_device;
    AlpacaServer m_server;
};
