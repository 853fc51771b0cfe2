#include "NetworkDevice.h"

NetworkDevice::NetworkDevice(Controller& controller, WatchedToolkit& boxes,
                             const QString& uniqueIdSeed)
    : m_device(controller, boxes), m_server(m_device, uniqueIdSeed) {}

std::unique_ptr<NetworkDevice> NetworkDevice::start(Controller& controller, WatchedToolkit& boxes,
                                                    const AlpacaServer::Listen& where,
                                                    const QString& uniqueIdSeed, QString* error) {
    std::unique_ptr<NetworkDevice> device(new NetworkDevice(controller, boxes, uniqueIdSeed));
    if (!device->m_server.start(where, error))
        return nullptr;
    return device;
}
