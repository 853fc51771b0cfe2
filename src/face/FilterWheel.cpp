#include "FilterWheel.h"

#include "control/NameRules.h"

FilterWheel::NameCheck FilterWheel::checkName(const QString& typed) {
    if (const std::optional<QString> refusal = namerules::refusal(typed))
        return {QString(), *refusal};
    return {namerules::stored(typed), QString()};
}

QString FilterWheel::shownName(const QString& held) {
    return namerules::shown(held);
}
