#pragma once

#include "IndiClient.h"
#include "TimeLimits.h"

#include <QTest>
#include <memory>

// What a test does as INDI clients of its bench's server, whatever wheel the bench serves: the
// bench (Bench, which derives from this) has the server and its device's name.
template <typename Bench> struct IndiClients {
    std::unique_ptr<IndiClient> client(const QHostAddress& from = QHostAddress::LocalHost) {
        return std::make_unique<IndiClient>(bench().server.port(), from);
    }
    // A client that has asked for every property and been given the definitions.
    std::unique_ptr<IndiClient> listening() {
        auto c = client();
        c->getProperties();
        if (!QTest::qWaitFor([&] { return !c->since(0, "defSwitchVector").isEmpty(); },
                             vektest::limit(5000)))
            qWarning("no definitions came");
        return c;
    }
    void newVector(IndiClient& c, const char* kind, const char* vector,
                   const QList<QPair<QString, QString>>& members) {
        c.newVector(QString::fromLatin1(kind), QString::fromLatin1(Bench::Device),
                    QString::fromLatin1(vector), members);
    }
    void move(IndiClient& c, const QString& slot) {
        newVector(c, "Number", "FILTER_SLOT", {{"FILTER_SLOT_VALUE", slot}});
    }
    void switchConnection(IndiClient& c, bool on) {
        newVector(c, "Switch", "CONNECTION",
                  {{"CONNECT", on ? "On" : "Off"}, {"DISCONNECT", on ? "Off" : "On"}});
    }
    // Connected through INDI, with the slot and names defined.
    void connectWheel(IndiClient& c) {
        const qsizetype mark = c.mark();
        switchConnection(c, true);
        QTRY_VERIFY_WITH_TIMEOUT(!c.since(mark, "defTextVector", "FILTER_NAME").isEmpty(), 10000);
    }

private:
    Bench& bench() { return static_cast<Bench&>(*this); }
};
