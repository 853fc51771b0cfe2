/*
 * Joins a filter wheel device and its Alpaca server in one parentless QObject, returned through a
 * C-linkage entry once HTTP listens; the caller then owns it, or gets null when listening fails.
 */
#include "AlpacaModule.h"

#include "AlpacaServer.h"
#include "FilterWheelDevice.h"

#include <type_traits>

namespace {

// The filter wheel and its server, for the rest of the run.
class ServedWheel : public QObject {
public:
    ServedWheel(Controller& controller, WatchedToolkit& boxes, const QString& uniqueIdSeed)
        : m_device(controller, boxes), m_server(m_device, uniqueIdSeed) {}

    bool start(const AlpacaServer::Listen& where, QString* error) {
        return m_server.start(where, error);
    }

private:
    // Declared before the server, which keeps a reference to it, so it is built first and
    // destroyed last.
    FilterWheelDevice m_device;
    AlpacaServer m_server;
};

} // namespace

extern "C" Q_DECL_EXPORT QObject* vekServeAlpaca(Controller& controller, WatchedToolkit& boxes,
                                                 const QString& address, quint16 port,
                                                 const QString& uniqueIdSeed, QString* error) {
    static_assert(std::is_same_v<decltype(&vekServeAlpaca), alpacamodule::Serve>);
    auto* served = new ServedWheel(controller, boxes, uniqueIdSeed);
    // A host name such as "localhost" gives a null QHostAddress, which start refuses.
    if (served->start({QHostAddress(address), port}, error))
        return served;
    delete served;
    return nullptr;
}
