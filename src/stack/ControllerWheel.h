#pragma once

#include "face/FilterWheel.h"

class Controller;
class Keeping;

// The wheel's face over the controller: each intent is the controller's sequencer's, and the
// state is the controller's model as front-ends are told it. Every change the controller
// publishes is handed over once; so is a change of what is kept (the focus offsets).
class ControllerWheel : public FilterWheel {
    Q_OBJECT
public:
    // keeping: where the focus offsets and the device's saved choices are kept; none, nowhere.
    ControllerWheel(Controller& controller, Keeping* keeping, QObject* parent = nullptr);

    State state() const override;

    Result connectWheel() override;
    Result disconnectWheel() override;
    Result goTo(int slot) override;
    Result next() override;
    Result back() override;
    Result home() override;
    Result readNames() override;
    Result readIdentity() override;
    Result storeNames(const QStringList& names) override;
    Result usePort(int port) override;
    Result useDevice(const QString& path) override;
    QStringList serialDevices() const override;
    void logTraffic(bool on) override;
    void setServed(bool served) override;

    Offsets offsetsOf(const QString& identity) override;
    Result storeOffsets(const QString& identity, const Offsets& offsets,
                        const std::optional<Offsets>& shown = std::nullopt) override;
    QString offsetsKept() const override;
    QString offsetsProblem() const override;
    QString saveChoices(const Choices& choices) override;
    std::optional<Choices> savedChoices(QString* problem) const override;
    QString purgeChoices() override;
    QString choicesKept() const override;

private:
    void handOver();

    Controller& m_controller;
    Keeping* m_keeping;
};
