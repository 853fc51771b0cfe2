#pragma once

#include "AlpacaRequest.h"
#include "BoundedTcpServer.h"
#include "FilterWheelDevice.h"
#include "RequestSource.h"
#include "SetupPages.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QTimer>
#include <QUdpSocket>
#include <chrono>

class QHttpServerResponder;

// The ASCOM Alpaca server of the running panel: the management API, the filter wheel as
// device 0, its setup pages and UDP discovery, on one address. HTTP itself is Qt's; what comes in
// is parsed by the Alpaca rules and answered at once, as JSON, or refused with a plain-text reason.
// The protocol has no authentication: the server listens on the loopback address unless the
// user names another, and a request that would change something is refused when a browser
// says it comes from another site's page (see RequestSource).
class AlpacaServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    static constexpr quint16 DiscoveryPort = 32227;
    // Discovery reads, and so answers, at most DiscoveryPerWindow datagrams per window; a
    // flood costs the program no more than that, and the rest is dropped by the system.
    static constexpr int DiscoveryPerWindow = 16;
    static constexpr std::chrono::milliseconds DiscoveryWindow{100};

    struct Listen {
        QHostAddress address = QHostAddress(QHostAddress::LocalHost);
        quint16 port = 0;
    };

    // The unique ID is derived from the seed (the device behind port 1), so that it stays
    // the same from run to run for the same port map.
    AlpacaServer(FilterWheelDevice& device, const QString& uniqueIdSeed, QObject* parent = nullptr);

    // Listens for HTTP and for discovery; false, with the reason, when HTTP cannot. Where
    // discovery cannot (another Alpaca server on this computer holds its port), HTTP serves
    // all the same and discoveryProblem() says why discovery is off.
    bool start(const Listen& where, QString* error, quint16 discoveryPort = DiscoveryPort);
    QString discoveryProblem() const { return m_discoveryProblem; }
    // Before start: how long a request may take to arrive (BoundedTcpServer::RequestLimit).
    void setRequestLimit(std::chrono::milliseconds limit) { m_requestLimit = limit; }
    quint16 httpPort() const { return m_httpPort; }
    quint16 discoveryPort() const { return m_discovery.localPort(); }
    QString uniqueId() const { return m_uniqueId; }

    // What the setup pages show beside the wheel: the wheel's other network devices, one line
    // each, and where each mapped port number leads; and the names besides its own by which
    // clients reach this computer.
    void setSetup(const QStringList& alsoServed, const QString& portMap,
                  const QStringList& hostNames = {});

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    std::optional<QString> refusal(const QHttpServerRequest& request) const;
    void answerPage(SetupPages::Page page, const QHttpServerRequest& request,
                    QHttpServerResponder& responder);
    FilterWheelDevice::Answer management(const QString& member) const;
    QByteArray json(const alpaca::Call& call, const FilterWheelDevice::Answer& answer);
    bool bindDiscovery(const Listen& where, quint16 port, QString* error);
    void answerDiscovery();
    void newDiscoveryWindow();
    bool discoveryMayAnswer(const QHostAddress& destination, int interfaceIndex) const;

    FilterWheelDevice& m_device;
    SetupPages m_pages;
    SetupPages::Server m_setup;
    QString m_uniqueId;
    QStringList m_hostNames;
    QHostAddress m_address;
    quint16 m_httpPort = 0;
    quint32 m_serverTransaction = 0;
    QUdpSocket m_discovery;
    QString m_discoveryProblem;
    std::chrono::milliseconds m_requestLimit = BoundedTcpServer::RequestLimit;
    QByteArray m_discoveryAnswer;
    QTimer m_discoveryWindow;
    int m_discoveryLeft = DiscoveryPerWindow; // datagrams still to be read in this window
};
