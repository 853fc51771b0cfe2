#pragma once

#include "FocusOffsets.h"
#include "Keeping.h"
#include "SavedConfig.h"

// What the face keeps, in the program's own state files (FocusOffsets, SavedConfig).
class FileKeeping : public Keeping {
public:
    FileKeeping(const QString& offsetsPath, const QString& choicesPath);

    // Why the focus offsets cannot be read, as the programs say it at start; empty while they
    // can.
    QString offsetsProblemAtStart() { return m_offsets.problemAtStart(); }

    Offsets offsetsFor(const QString& identity) override;
    Offsets reread(const QString& identity, bool* changed) override;
    FilterWheel::Result store(const QString& identity, const Offsets& offsets,
                              const std::optional<Offsets>& shown, bool* changed) override;
    QString offsetsKept() const override { return m_offsets.path(); }
    QString offsetsProblem() const override { return m_offsets.lastProblem(); }

    QString saveChoices(const FilterWheel::Choices& choices) override;
    std::optional<FilterWheel::Choices> savedChoices(QString* problem) const override;
    QString purgeChoices() override { return m_choices.purge(); }
    QString choicesKept() const override { return m_choices.path(); }

private:
    FocusOffsets m_offsets;
    SavedConfig m_choices;
    QString m_readFor; // the identity whose offsets were last read
    Offsets m_read{};
};
