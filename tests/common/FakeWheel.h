#pragma once

#include "face/FilterWheel.h"

#include <QList>
#include <QMap>
#include <QStringList>
#include <chrono>
#include <functional>

using namespace std::chrono_literals;

// The wheel's face as a front-end's test scripts it, with nothing beneath it: no controller, no
// line, no wheel. Its state is what the test sets (setState and change say changed() when
// something changed, as the real face does), and every intent is recorded as it was asked
// ("connectWheel", "goTo 3", "storeNames CLEAR,RED,,,") and answered as the test scripted it.
// An intent that finds no answer scripted fails the test at once and is refused, so that a
// forgotten script never leaves a front-end waiting on a change that does not come.
class FakeWheel : public FilterWheel {
public:
    // Runs inside the intent before it answers, as the real face changes its state first: the
    // wheel and the intent as it was recorded.
    using Effect = std::function<void(FakeWheel& wheel, const QString& intent)>;
    // The same, and the answer too.
    using Respond = std::function<Result(FakeWheel& wheel, const QString& intent)>;

    // The state of a wheel connected and at rest at the slot, holding the names (its own
    // "FILTER n" when none are given) in the filter set A, on /dev/ttyUSB0 as port 1.
    static State connectedAt(int slot = 1, const QStringList& names = {});
    // A wheel not connected, on the same device.
    static State idle();
    // A name as the panel's display shows it: its eight characters, each followed by a blank.
    static QString spaced(const QString& name);

    FakeWheel();

    // The next intent named so ("goTo") or asked with exactly that text ("goTo 3") is answered
    // with the result, after the effect.
    void answer(const QString& intent, const Result& result = {}, const Effect& effect = {});
    // Every such intent, once those scripted with answer() are used up; the last scripted so
    // for an intent stands.
    void answerEvery(const QString& intent, const Result& result = {}, const Effect& effect = {});
    void answerEvery(const QString& intent, const Respond& respond);
    // The intents a wheel answers (connect, disconnect and the moves) answered with the changes
    // a wheel makes: a connect is connecting, then connected at slot 1 once the event loop
    // turns; a move is moving, then at its slot, and refused while the wheel is not connected
    // or for a slot it does not have.
    void behaveAsAWheel();
    bool allAnswersUsed() const { return m_once.isEmpty(); }

    QStringList intents() const { return m_intents; }

    void setState(const State& state);
    void change(const std::function<void(State& state)>& edit);
    // The same, once the event loop turns again: what the wheel says after the intent answered.
    void changeLater(const std::function<void(State& state)>& edit,
                     std::chrono::milliseconds after = std::chrono::milliseconds(0));

    // What the face's reads answer.
    void setSerialDevices(const QStringList& devices) { m_devices = devices; }
    void setOffsets(const QString& identity, const Offsets& offsets);
    void setOffsetsKept(const QString& where, const QString& problem = {});
    void setChoices(const QString& where, const std::optional<Choices>& saved,
                    const QString& problem = {});
    bool served() const { return m_served; }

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
    QStringList serialDevices() const override { return m_devices; }
    void logTraffic(bool on) override;
    State state() const override { return m_state; }
    Offsets offsetsOf(const QString& identity) override { return m_offsets.value(identity); }
    Result storeOffsets(const QString& identity, const Offsets& offsets,
                        const std::optional<Offsets>& shown) override;
    QString offsetsKept() const override { return m_offsetsKept; }
    QString offsetsProblem() const override { return m_offsetsProblem; }
    QString saveChoices(const Choices& choices) override;
    std::optional<Choices> savedChoices(QString* problem) const override;
    QString purgeChoices() override;
    QString choicesKept() const override { return m_choicesKept; }
    void setServed(bool served) override { m_served = served; }

private:
    struct Script {
        QString intent;
        Respond respond;
    };
    static Respond respond(const Result& result, const Effect& effect);
    Result ask(const QString& intent);

    State m_state;
    QStringList m_intents;
    QList<Script> m_once;
    QList<Script> m_every;
    QStringList m_devices;
    QMap<QString, Offsets> m_offsets;
    QString m_offsetsKept;
    QString m_offsetsProblem;
    QString m_choicesKept;
    std::optional<Choices> m_choices;
    QString m_choicesProblem;
    bool m_served = false;
};

// A bench's first base, so that the wheel is there before what serves it: a fake face that
// behaves as a wheel, not connected, holding the names (its own "FILTER n" where none are given).
struct OnFakeWheel {
    FakeWheel wheel;

    explicit OnFakeWheel(const QStringList& names = {});
};
