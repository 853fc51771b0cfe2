#pragma once

#include "AlpacaRequest.h"
#include "FilterWheelDevice.h"
#include "SetupPages.h"
#include "webhost/WebHost.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

// ASCOM Alpaca on the web host: the management API, the filter wheel as device 0 and its
// setup pages. What comes in is parsed by the Alpaca rules and answered at once, as JSON, or
// refused with a plain-text reason; every path that no other site of the host serves is
// Alpaca's to answer or refuse. One answer waits: setting Connected to True is answered once
// the connect has ended, as clients that set it expect (the host holds it, and what comes
// behind it on the same connection); and so is a setup page's store of names, once the names
// have been read back, so that the page shows what the wheel holds.
class AlpacaServer : public QObject {
    Q_OBJECT
public:
    // The unique ID is derived from the seed (the device behind port 1), so that it stays
    // the same from run to run for the same port map.
    AlpacaServer(FilterWheelDevice& device, WebHost& host, const QString& uniqueIdSeed,
                 QObject* parent = nullptr);

    QString uniqueId() const { return m_uniqueId; }

    // What the setup pages show beside the wheel: where the wheel's other front-ends serve,
    // one line each, and where each mapped port number leads.
    void setSetup(const QStringList& alsoServed, const QString& portMap);

private:
    WebHost::Reply answer(const WebHost::Request& request);
    WebHost::Reply answerPage(SetupPages::Page page, const WebHost::Request& request);
    static WebHost::Answer page(const SetupPages::Answer& answer);
    WebHost::Answer expired(const std::any& call);
    void heldMayEnd();
    FilterWheelDevice::Answer management(const QString& member) const;
    WebHost::Answer json(const alpaca::Call& call, const FilterWheelDevice::Answer& answer);
    SetupPages::Server setup() const;

    FilterWheelDevice& m_device;
    QPointer<WebHost> m_host;
    SetupPages m_pages;
    QStringList m_alsoServed;
    QString m_portMap;
    QString m_uniqueId;
    bool m_releaseDue = false;
    quint32 m_serverTransaction = 0;
};
