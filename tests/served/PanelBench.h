#pragma once

#include "Bench.h"
#include "PanelClient.h"
#include "TimeLimits.h"
#include "module/Entry.h"

#include <QUrl>
#include <memory>

// The network module's entry, compiled into the test program as the module holds it.
extern "C" QObject* vekServe(FilterWheel& wheel, const networkmodule::Request& request,
                             std::vector<networkmodule::Report>* reports);

// The whole program as it serves the live panel: the window and controller with the wheel
// simulator on a pseudo-terminal, and the module's entry serving Alpaca on the loopback address
// at a free port and the live panel on the same web host, as vek-wheeld and the panel program do.
struct PanelBench {
    Bench panel;
    FilterWheel& wheel;
    std::unique_ptr<QObject> served;
    quint16 port = 0;

    explicit PanelBench(WheelOptions options = {})
        : panel(std::move(options)), wheel(panel.face()) {
        networkmodule::Request request;
        request.listen.insert(QStringLiteral("alpaca"), {QStringLiteral("127.0.0.1"), 0});
        request.uniqueIdSeed = panel.pty.slavePath();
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
