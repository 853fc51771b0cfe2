/*
 * Turns each request a front-end makes of the wheel into a line of text, records it, and looks up
 * the scripted answer for it. The answer may first edit the state, at once or when the event loop
 * turns, and listeners hear of it if the state really differs. Scripts must therefore be in place
 * before the front-end asks. One ready set of scripts imitates a working wheel; the plain reads
 * return what the test stored and are not recorded.
 */
#include "FakeWheel.h"

#include <QTest>
#include <QTimer>

namespace {

QString numbers(const FilterWheel::Offsets& offsets) {
    QStringList list;
    for (int offset : offsets)
        list.append(QString::number(offset));
    return list.join(u',');
}

} // namespace

FilterWheel::State FakeWheel::idle() {
    State state;
    state.device = QStringLiteral("/dev/ttyUSB0");
    state.port = 1;
    state.limits = {30, 30, 60};
    return state;
}

FilterWheel::State FakeWheel::connectedAt(int slot, const QStringList& names) {
    State state = idle();
    state.connected = true;
    state.slot = slot;
    state.identity = QStringLiteral("A");
    // Names missing at the end of the list become FILTER n, but an empty name that was given stays
    // empty. The list is complete before slotName() is asked for the display.
    for (int i = 1; i <= SlotCount; ++i)
        state.names.append(names.value(i - 1, QStringLiteral("FILTER %1").arg(i)));
    state.display = spaced(state.slotName());
    return state;
}

// RED is padded to the name length and spread out, so it begins "R E D " and ends in blanks. A
// longer name is not cut.
QString FakeWheel::spaced(const QString& name) {
    QString display;
    for (const QChar c : name.leftJustified(NameLength))
        display += c + QStringLiteral(" ");
    return display;
}

// m_devices is filled from m_state, which is declared before it and so is already built.
FakeWheel::FakeWheel() : m_state(idle()), m_devices{m_state.device} {}

// Packs a fixed result and an optional effect into one callable. Both are captured by value,
// because the script outlives the call that set it up.
FakeWheel::Respond FakeWheel::respond(const Result& result, const Effect& effect) {
    return [result, effect](FakeWheel& wheel, const QString& intent) {
        if (effect)
            effect(wheel, intent);
        return result;
    };
}

void FakeWheel::answer(const QString& intent, const Result& result, const Effect& effect) {
    m_once.append({intent, respond(result, effect)});
}

void FakeWheel::answerEvery(const QString& intent, const Result& result, const Effect& effect) {
    m_every.append({intent, respond(result, effect)});
}

void FakeWheel::answerEvery(const QString& intent, const Respond& respond) {
    m_every.append({intent, respond});
}

void FakeWheel::behaveAsAWheel() {
    answerEvery(QStringLiteral("connectWheel"), {}, [](FakeWheel& wheel, const QString&) {
        wheel.change([](State& s) {
            s.connected = true;
            s.connecting = true;
            s.step = Step::Homing;
            s.connectOutcome = {};
        });
        // The second half of a connect. Names the test had set are kept and gaps filled; fields
        // not listed here, such as the device, stay as they are then.
        wheel.changeLater([](State& s) {
            const State done = connectedAt(1, s.names);
            s.connecting = false;
            s.step = Step::None;
            s.slot = done.slot;
            s.names = done.names;
            s.identity = done.identity;
            s.display = done.display;
        });
    });
    answerEvery(QStringLiteral("disconnectWheel"), {}, [](FakeWheel& wheel, const QString&) {
        wheel.change([](State& s) {
            s.connected = false;
            s.connecting = false;
            s.moving = false;
            s.flashing = false;
            s.step = Step::None;
            s.display.clear();
        });
    });
    // Shared by the four moves. A refusal leaves the state untouched, and the connection is
    // checked before the slot, so a bad slot on an unconnected wheel gives NotConnected.
    const auto moveTo = [](FakeWheel& wheel, int slot) {
        if (!wheel.state().ready())
            return Result::failure(Status::NotConnected,
                                   QStringLiteral("The filter wheel is not connected."));
        if (slot < 1 || slot > SlotCount)
            return Result::failure(
                Status::InvalidValue,
                QStringLiteral("Slot %1 is not one of 1 to %2.").arg(slot).arg(SlotCount));
        wheel.change([](State& s) {
            s.moving = true;
            s.flashing = true;
            s.moveOutcome = {};
        });
        wheel.changeLater([slot](State& s) {
            s.moving = false;
            s.flashing = false;
            s.slot = slot;
            s.display = spaced(s.slotName());
        });
        return Result{};
    };
    answerEvery(QStringLiteral("goTo"), [moveTo](FakeWheel& wheel, const QString& intent) {
        // "goTo 3" yields 3; text that is not a number yields 0, which is refused as out of range.
        return moveTo(wheel, intent.section(u' ', 1).toInt());
    });
    answerEvery(QStringLiteral("next"), [moveTo](FakeWheel& wheel, const QString&) {
        // Wraps from the last slot to the first: with five slots, 5 % 5 + 1 is 1.
        return moveTo(wheel, wheel.state().slot % SlotCount + 1);
    });
    answerEvery(QStringLiteral("back"), [moveTo](FakeWheel& wheel, const QString&) {
        // Adding SlotCount keeps the sum from going negative at slot 1: with five slots, (1 + 5 -
        // 2) % 5 + 1 is 5.
        return moveTo(wheel, (wheel.state().slot + SlotCount - 2) % SlotCount + 1);
    });
    answerEvery(QStringLiteral("home"),
                [moveTo](FakeWheel& wheel, const QString&) { return moveTo(wheel, 1); });
}

void FakeWheel::setState(const State& state) {
    // An edit that changes nothing emits no signal. Otherwise the new state is stored first, so a
    // listener that calls state() already sees it.
    if (state == m_state)
        return;
    m_state = state;
    emit changed(m_state);
}

void FakeWheel::change(const std::function<void(State&)>& edit) {
    // Edits a copy, so that setState can still compare it with the old state.
    State state = m_state;
    edit(state);
    setState(state);
}

void FakeWheel::changeLater(const std::function<void(State&)>& edit,
                            std::chrono::milliseconds after) {
    // The edit applies to the state at the time the timer fires, not to the one at the call. With
    // the wheel as context, a pending edit is dropped when the wheel is destroyed.
    QTimer::singleShot(after, this, [this, edit] { change(edit); });
}

void FakeWheel::setOffsets(const QString& identity, const Offsets& offsets) {
    m_offsets.insert(identity, offsets);
}

void FakeWheel::setOffsetsKept(const QString& where, const QString& problem) {
    m_offsetsKept = where;
    m_offsetsProblem = problem;
}

void FakeWheel::setChoices(const QString& where, const std::optional<Choices>& saved,
                           const QString& problem) {
    m_choicesKept = where;
    m_choices = saved;
    m_choicesProblem = problem;
}

// Finds the answer by the full text or by its first word. One-time scripts come first, oldest
// match first, even if a later one fits more exactly: answer("goTo") scripted before answer("goTo
// 3") takes the first "goTo 3". Standing scripts are searched from the newest back.
FilterWheel::Result FakeWheel::ask(const QString& intent) {
    m_intents.append(intent);
    const QString name = intent.section(u' ', 0, 0);
    const auto matches = [&](const Script& script) {
        return script.intent == intent || script.intent == name;
    };
    Script script;
    if (const auto once = std::find_if(m_once.begin(), m_once.end(), matches);
        once != m_once.end()) {
        // Copied and removed before it runs, since an effect may script more answers and so change
        // the list under the iterator.
        script = *once;
        m_once.erase(once);
    } else if (const auto every = std::find_if(m_every.rbegin(), m_every.rend(), matches);
               every != m_every.rend()) {
        script = *every;
    } else {
        const QString unscripted = QStringLiteral("unscripted intent: ") + intent;
        // qFail marks the test as failed but does not leave the function, so the caller still
        // needs a refusal to return.
        QTest::qFail(qPrintable(unscripted), __FILE__, __LINE__);
        return Result::failure(Status::Failed, unscripted);
    }
    return script.respond(*this, intent);
}

FilterWheel::Result FakeWheel::connectWheel() {
    return ask(QStringLiteral("connectWheel"));
}

FilterWheel::Result FakeWheel::disconnectWheel() {
    return ask(QStringLiteral("disconnectWheel"));
}

FilterWheel::Result FakeWheel::goTo(int slot) {
    return ask(QStringLiteral("goTo %1").arg(slot));
}

FilterWheel::Result FakeWheel::next() {
    return ask(QStringLiteral("next"));
}

FilterWheel::Result FakeWheel::back() {
    return ask(QStringLiteral("back"));
}

FilterWheel::Result FakeWheel::home() {
    return ask(QStringLiteral("home"));
}

FilterWheel::Result FakeWheel::readNames() {
    return ask(QStringLiteral("readNames"));
}

FilterWheel::Result FakeWheel::readIdentity() {
    return ask(QStringLiteral("readIdentity"));
}

FilterWheel::Result FakeWheel::storeNames(const QStringList& names) {
    return ask(QStringLiteral("storeNames ") + names.join(u','));
}

FilterWheel::Result FakeWheel::usePort(int port) {
    return ask(QStringLiteral("usePort %1").arg(port));
}

FilterWheel::Result FakeWheel::useDevice(const QString& path) {
    return ask(QStringLiteral("useDevice ") + path);
}

// The face returns nothing here, so the result is dropped, but the intent still needs a script.
void FakeWheel::logTraffic(bool on) {
    ask(QStringLiteral("logTraffic ") + QLatin1String(on ? "on" : "off"));
}

// Recorded for instance as "storeOffsets A 0,12 shown 0,0", the last part only if shown is given.
// The offsets held for reading do not change unless an effect calls setOffsets.
FilterWheel::Result FakeWheel::storeOffsets(const QString& identity, const Offsets& offsets,
                                            const std::optional<Offsets>& shown) {
    return ask(QStringLiteral("storeOffsets %1 %2").arg(identity, numbers(offsets)) +
               (shown ? QStringLiteral(" shown ") + numbers(*shown) : QString()));
}

// An empty string means saved; a refusal returns its text.
QString FakeWheel::saveChoices(const Choices& choices) {
    const Result saved =
        ask(QStringLiteral("saveChoices %1 %2")
                .arg(choices.port, QLatin1String(choices.trafficLogged ? "on" : "off")));
    return saved.ok() ? QString() : saved.text;
}

std::optional<FilterWheel::Choices> FakeWheel::savedChoices(QString* problem) const {
    // Written even when there is no problem, so text left from an earlier call is cleared.
    if (problem)
        *problem = m_choicesProblem;
    return m_choices;
}

// The stored choices stay readable after a purge unless the scripted effect replaces them with
// setChoices.
QString FakeWheel::purgeChoices() {
    const Result purged = ask(QStringLiteral("purgeChoices"));
    return purged.ok() ? QString() : purged.text;
}

OnFakeWheel::OnFakeWheel(const QStringList& names) {
    FilterWheel::State idle = FakeWheel::idle();
    // Takes just the completed name list from a connected state; the wheel itself starts out
    // unconnected.
    idle.names = FakeWheel::connectedAt(1, names).names;
    wheel.setState(idle);
    wheel.behaveAsAWheel();
}
