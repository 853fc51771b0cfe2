/*
 * The part of the wheel's face that needs no wheel behind it. Typed names are checked and held
 * names shown through namerules, a State puts its own fields into words, and refused requests pass
 * through a RefusalLog, which hands back the lines it lets through to be emitted as logged. The
 * State methods read only the snapshot they belong to.
 */
#include "face/FilterWheel.h"

#include "RefusalLog.h"
#include "rules/NameRules.h"
#include "text/Printable.h"

FilterWheel::NameCheck FilterWheel::checkName(const QString& typed) {
    if (const std::optional<QString> refusal = namerules::refusal(typed))
        return {QString(), *refusal};
    return {namerules::stored(typed), QString()};
}

QString FilterWheel::shownName(const QString& held) {
    return namerules::shown(held);
}

FilterWheel::FilterWheel(QObject* parent)
    : QObject(parent), m_refusals(std::make_unique<RefusalLog>([this](const QString& text) {
          emit logged(Severity::Warning, text);
      })) {}

// Defined here, where RefusalLog is a complete type: the header only declares it, and unique_ptr
// must see the whole class to delete it.
FilterWheel::~FilterWheel() = default;

void FilterWheel::refused(const QString& text) {
    m_refusals->take(text);
}

void FilterWheel::setRefusalWindow(std::chrono::milliseconds window) {
    m_refusals->setWindow(window);
}

bool FilterWheel::isIdentity(const QString& identity) {
    return identity.size() == 1 && identity.at(0) >= u'A' && identity.at(0) <= u'E';
}

QString FilterWheel::State::slotName() const {
    // Slots count from 1 and the list from 0, so slot 3 reads names.at(2). Slot 0, or names not
    // yet read, gives an empty name.
    if (slot < 1 || slot > names.size())
        return {};
    return shownName(names.at(slot - 1));
}

QString FilterWheel::State::linkWarning() const {
    if (!deviceProblem.ok())
        return deviceProblem.text;
    if (!linkAnswers)
        return QStringLiteral("The wheel has not answered for a whole watchdog period.");
    return {};
}

// The first case that fits wins. connected is already true while connecting, so connecting has to
// be asked first.
QString FilterWheel::State::summary() const {
    if (!deviceProblem.ok())
        return deviceNeedsChoice ? QStringLiteral("the device went away")
                                 : QStringLiteral("waiting for the device");
    if (connecting)
        return QStringLiteral("connecting");
    if (!connected)
        return QStringLiteral("not connected");
    if (!linkAnswers)
        return QStringLiteral("connected, the wheel does not answer");
    if (moving)
        return QStringLiteral("connected, moving");
    if (slot < 1)
        return QStringLiteral("connected");
    return QStringLiteral("connected, at slot %1 (%2)").arg(slot).arg(printable(slotName()));
}

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "face/moc_FilterWheel.cpp"
