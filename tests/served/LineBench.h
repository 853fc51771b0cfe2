#pragma once

#include "IndiBench.h"

#include <QAction>
#include <QJsonArray>

// One wheel on a real line, as users connect it: the panel, an INDI client that listens to
// everything and an Alpaca client, on the simulated wheel behind its adapter.

inline const QStringList LineNames{"CLEAR   ", "RED     ", "GREEN   ", "BLUE    ", "H-ALPHA "};

inline WheelOptions lineWheel(std::chrono::milliseconds latency = 0ms) {
    WheelOptions options;
    for (int i = 0; i < 5; ++i)
        options.names[i] = LineNames[i];
    options.adapter.latency = latency;
    return options;
}

// The panel, an INDI client that listens to everything and an Alpaca client, on one wheel.
struct Line {
    IndiBench b;
    AlpacaClient alpaca{b.web.httpPort()};
    std::unique_ptr<IndiClient> indi;

    explicit Line(WheelOptions options = lineWheel()) : b(std::move(options)) {
        indi = b.listening();
    }

    WheelSimulator& wheel() { return *b.panel.wheel; }
    AdapterLine& adapter() { return wheel().adapter(); }
    Controller& controller() { return *b.panel.controller; }
    QString display() { return b.panel.display(); }
    QString caption(const char* action) {
        return b.panel.window->findChild<QAction*>(QString::fromLatin1(action))->text();
    }

    void connect() {
        b.connectWheel(*indi);
        QTRY_COMPARE(alpaca.get(QStringLiteral("connected")).value(), QJsonValue(true));
        QTRY_VERIFY(settledAt(b.panel, 1));
    }
    void move(int slot) {
        QCOMPARE(alpaca.put(QStringLiteral("position"), "Position=" + QByteArray::number(slot - 1))
                     .error(),
                 0);
    }
    // Alpaca's position, read until the move is over: the values it took on the way (-1
    // while moving left out), and the last answer.
    AlpacaClient::Reply moveOutcome(QList<int>* seen = nullptr) {
        AlpacaClient::Reply reply;
        const auto over = [&] {
            reply = alpaca.get(QStringLiteral("position"));
            const int value = reply.value().toInt(-2);
            if (seen && reply.error() == 0 && value != -1)
                seen->append(value);
            return reply.error() != 0 || value != -1;
        };
        if (!QTest::qWaitFor(over, vektest::limit(5000)))
            qWarning("the move did not end");
        return reply;
    }
    QStringList slotStates(qsizetype mark) {
        return indi->states(mark, "setNumberVector", "FILTER_SLOT", "FILTER_SLOT_VALUE");
    }
    QString lastSlotMessage(qsizetype mark) {
        const QList<IndiClient::Got> sets = indi->since(mark, "setNumberVector", "FILTER_SLOT");
        return sets.isEmpty() ? QString() : sets.last()["message"];
    }
    QJsonValue names() { return alpaca.get(QStringLiteral("names")).value(); }
    QString indiName(int slot) {
        const QList<IndiClient::Got> all = indi->since(0, [](const IndiClient::Got& got) {
            return got["name"] == u"FILTER_NAME" && got.tag.endsWith(u"TextVector");
        });
        return all.isEmpty() ? QString()
                             : all.last().value(QStringLiteral("FILTER_SLOT_NAME_%1").arg(slot));
    }
};
