#pragma once

#include "face/FilterWheel.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrlQuery>
#include <optional>

// The pages an imaging program's "Setup" button opens in the user's browser: /setup for the
// server and /setup/v1/filterwheel/0/setup for the wheel. Plain HTML that works without
// script (a few lines of it refresh the wheel's state), every text in it escaped. The device
// page shows the wheel and changes its focus offsets and its names; each change answers with
// the page again and a line that says what was done, or why nothing was. A store of names is
// answered once it has ended, with the names the wheel then holds. Each form carries what it
// showed, and a change from a page whose offsets or names were changed elsewhere since is
// refused, so that a page never puts back what another client changed.
class SetupPages {
public:
    enum class Page { Server, Device };

    // What the server page shows beside the wheel.
    struct Server {
        QString alpaca;         // where the Alpaca server listens, as a URL
        QString discovery;      // how clients find it, or why they cannot
        QStringList alsoServed; // the wheel's other network devices: "INDI at 127.0.0.1:7624"
        QString portMap;        // where each mapped port number leads, and what maps it
        // Pages served beside these, which both link to: their titles and paths.
        QList<QPair<QString, QString>> links;
    };
    // A store of names under way, which the page answers once it has ended.
    struct Store {
        QString identity;  // the wheel whose focus offsets the page shows
        QStringList asked; // the names as the wheel is to hold them, as a person reads them
    };
    struct Answer {
        int status = 200;
        QByteArray html;
        std::optional<Store> store; // no page yet: it waits for the store to end
    };

    // Where the wheel keeps no focus offsets, the page says so.
    explicit SetupPages(FilterWheel& wheel);

    void setServer(const Server& server) { m_server = server; }

    // Paths are matched in any case: some clients open them in lower case.
    static std::optional<Page> route(const QString& path);

    Answer get(Page page, const QUrlQuery& query);
    // A form of the device page (application/x-www-form-urlencoded).
    Answer post(Page page, const QByteArray& body);
    // The page that answers a store of names, once it has ended (the state is no longer
    // storing), or once it has been waited for as long as may be.
    Answer storeEnded(const Store& store);
    Answer storeNotEnded(const Store& store, int seconds);

private:
    using Form = QMap<QString, QString>;
    struct Outcome {
        int status = 200;
        QString text;
        bool done() const { return status == 200; }
    };

    QString serverPage() const;
    QString links(const QString& before, const QString& after) const;
    QString devicePage(const QString& identity, const std::optional<Outcome>& outcome);
    QString stateSection() const;
    QString stateRows(const FilterWheel::State& wheel) const;
    QString offsetsSection(const QString& identity);
    QString namesSection() const;
    QString keptWhere() const; // what the last read of the offsets file found
    QString chosenIdentity(const QString& asked) const;

    Outcome changeOffsets(const Form& form);
    Outcome changeNames(const Form& form, QStringList* stored);
    std::optional<QString> namesChangedSince(const Form& form) const;
    Outcome told(const Outcome& outcome, const QString& what);

    FilterWheel& m_wheel;
    Server m_server;
};
