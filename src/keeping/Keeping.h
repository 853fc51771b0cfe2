#pragma once

#include "face/FilterWheel.h"

#include <QString>
#include <optional>

// Where the face keeps what is not the wheel's: each filter set's focus offsets and the
// device's choices that a client saved. The face is given one; a program that keeps nothing
// gives none.
class Keeping {
public:
    using Offsets = FilterWheel::Offsets;

    virtual ~Keeping() = default;

    // The filter set's offsets as last read; read again only when another set is asked for.
    virtual Offsets offsetsFor(const QString& identity) = 0;
    // Read again from where they are kept (another program may share them). changed: whether
    // what offsetsFor gives changed with it.
    virtual Offsets reread(const QString& identity, bool* changed) = 0;
    // Stored for the filter set, keeping every other set's; with shown, refused when the
    // offsets kept are no longer those. changed as for reread.
    virtual FilterWheel::Result store(const QString& identity, const Offsets& offsets,
                                      const std::optional<Offsets>& shown, bool* changed) = 0;
    virtual QString offsetsKept() const = 0;
    virtual QString offsetsProblem() const = 0;

    virtual QString saveChoices(const FilterWheel::Choices& choices) = 0;
    virtual std::optional<FilterWheel::Choices> savedChoices(QString* problem) const = 0;
    virtual QString purgeChoices() = 0;
    virtual QString choicesKept() const = 0;
};
