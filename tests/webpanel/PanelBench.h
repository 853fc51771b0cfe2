#pragma once

#include "FakeWheel.h"
#include "PanelClient.h"
#include "TimeLimits.h"
#include "module/Entry.h"

#include <QUrl>
#include <memory>

// The network module's entry, compiled into the test program as the module holds it.
extern "C" QObject* vekServe(FilterWheel& wheel, const networkmodule::Request& request,
                             std::vector<networkmodule::Report>* reports);

// The live panel as the programs serve it, on a wheel the test scripts: the module's entry
// serving Alpaca on the loopback address at a free port and the live panel on the same web
// host, as vek-wheeld and the panel program do, over a fake face that behaves as a wheel.
struct PanelBench {
    FakeWheel wheel;
    std::unique_ptr<QObject> served;
    quint16 port = 0;

    explicit PanelBench(const QStringList& names = {}) {
        wheel.setState([&] {
            FilterWheel::State idle = FakeWheel::idle();
            idle.names = FakeWheel::connectedAt(1, names).names;
            return idle;
        }());
        wheel.behaveAsAWheel();
        networkmodule::Request request;
        request.listen.insert(QStringLiteral("alpaca"), {QStringLiteral("127.0.0.1"), 0});
        request.uniqueIdSeed = wheel.state().device;
        std::vector<networkmodule::Report> reports;
        served.reset(vekServe(wheel, request, &reports));
        for (const networkmodule::Report& report : reports) {
            if (!report.error.isEmpty())
                qWarning("not served: %s", qPrintable(report.error));
            // "Alpaca filter wheel served at http://127.0.0.1:PORT/"
            if (report.served.startsWith(QLatin1String("Alpaca")))
                port = quint16(report.served.section(u':', -1).chopped(1).toUInt());
        }
        wheel.setServed(true); // as the programs mark it once a network device serves
    }

    QUrl url(const QString& path, const char* scheme = "http") const {
        return QUrl(
            QStringLiteral("%1://127.0.0.1:%2%3").arg(QLatin1String(scheme)).arg(port).arg(path));
    }
};
