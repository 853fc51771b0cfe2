#include "NetworkModule.h"

#include "AlpacaServer.h"
#include "FilterWheelDevice.h"
#include "indi/DriverStream.h"
#include "indi/IndiServer.h"
#include "indi/WheelDevice.h"

#include <type_traits>

namespace {

// The filter wheel and its server, for the rest of the run.
class ServedWheel : public QObject {
public:
    ServedWheel(FilterWheel& wheel, const networkmodule::Options& options)
        : m_device(wheel, options.setup.offsets), m_server(m_device, options.uniqueIdSeed) {
        m_server.setSetup(options.setup.alsoServed, options.setup.portMap, options.setup.hostNames);
    }

    bool start(const AlpacaServer::Listen& where, networkmodule::Served* served) {
        if (!m_server.start(where, &served->error))
            return false;
        if (!m_server.discoveryProblem().isEmpty())
            served->warning = QStringLiteral("Alpaca discovery is off: %1. Clients find the "
                                             "wheel only when given its address and port.")
                                  .arg(m_server.discoveryProblem());
        return true;
    }

private:
    FilterWheelDevice m_device;
    AlpacaServer m_server;
};

// The INDI device and its server, for the rest of the run.
class ServedIndi : public QObject {
public:
    ServedIndi(FilterWheel& wheel, const networkmodule::Options& options)
        : m_device(wheel, options.deviceName, options.savedConfig), m_server(m_device) {}

    bool start(const networkmodule::Options& options, networkmodule::Served* served) {
        return m_server.listen(QHostAddress(options.address), options.port, &served->error);
    }

private:
    indi::WheelDevice m_device;
    indi::IndiServer m_server;
};

// The INDI device on the program's standard input and output, for the rest of the run.
class ServedIndiDriver : public QObject {
public:
    ServedIndiDriver(FilterWheel& wheel, const networkmodule::Options& options)
        : m_device(wheel, options.deviceName, options.savedConfig),
          m_stream(m_device, indi::DriverStream::StandardInput,
                   indi::DriverStream::StandardOutput) {
        QObject::connect(&m_stream, &indi::DriverStream::ended, this,
                         [ended = options.inputEnded](const QString& why) {
                             if (ended)
                                 ended(why);
                         });
    }

    bool start(networkmodule::Served* served) { return m_stream.start(&served->error); }

private:
    indi::WheelDevice m_device;
    indi::DriverStream m_stream;
};

} // namespace

extern "C" Q_DECL_EXPORT int vekFaceVersion() {
    static_assert(std::is_same_v<decltype(&vekFaceVersion), networkmodule::FaceVersion>);
    return FilterWheel::Version;
}

extern "C" Q_DECL_EXPORT bool vekServeAlpaca(FilterWheel& wheel,
                                             const networkmodule::Options& options,
                                             networkmodule::Served* served) {
    static_assert(std::is_same_v<decltype(&vekServeAlpaca), networkmodule::Serve>);
    auto* wheelServer = new ServedWheel(wheel, options);
    if (!wheelServer->start({QHostAddress(options.address), options.port}, served)) {
        delete wheelServer;
        return false;
    }
    served->server = wheelServer;
    return true;
}

extern "C" Q_DECL_EXPORT bool vekServeIndi(FilterWheel& wheel,
                                           const networkmodule::Options& options,
                                           networkmodule::Served* served) {
    static_assert(std::is_same_v<decltype(&vekServeIndi), networkmodule::Serve>);
    auto* indiServer = new ServedIndi(wheel, options);
    if (!indiServer->start(options, served)) {
        delete indiServer;
        return false;
    }
    served->server = indiServer;
    return true;
}

extern "C" Q_DECL_EXPORT bool vekServeIndiDriver(FilterWheel& wheel,
                                                 const networkmodule::Options& options,
                                                 networkmodule::Served* served) {
    static_assert(std::is_same_v<decltype(&vekServeIndiDriver), networkmodule::Serve>);
    auto* driver = new ServedIndiDriver(wheel, options);
    if (!driver->start(served)) {
        delete driver;
        return false;
    }
    served->server = driver;
    return true;
}
