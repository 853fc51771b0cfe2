/*
 * Puts a one-wheel cache in front of the focus offsets file and passes the saved choices through
 * to their own file. offsetsFor() answers from the cache while the identity stays the same, so a
 * change made by another program shows only after reread() or a refused store().
 */
#include "FileKeeping.h"

FileKeeping::FileKeeping(const QString& offsetsPath, const QString& choicesPath)
    : m_offsets(offsetsPath), m_choices(choicesPath) {}

FileKeeping::Offsets FileKeeping::offsetsFor(const QString& identity) {
    if (identity != m_readFor) {
        m_readFor = identity;
        m_read = m_offsets.of(identity);
    }
    return m_read;
}

FileKeeping::Offsets FileKeeping::reread(const QString& identity, bool* changed) {
    // Compares before the cache is overwritten; an identity other than the cached one reports no
    // change and leaves the cache alone.
    const Offsets offsets = m_offsets.of(identity);
    *changed = identity == m_readFor && offsets != m_read;
    if (identity == m_readFor)
        m_read = offsets;
    return offsets;
}

FilterWheel::Result FileKeeping::store(const QString& identity, const Offsets& offsets,
                                       const std::optional<Offsets>& shown, bool* changed) {
    using Status = FilterWheel::Status;
    *changed = false;
    const FocusOffsets::Change change = m_offsets.store(identity, offsets, shown);
    switch (change.outcome) {
    case FocusOffsets::Outcome::Stored:
        // For another identity the cache stays as it is, since offsetsFor() reads the file when it
        // is next asked for that one.
        if (identity == m_readFor) {
            *changed = offsets != m_read;
            m_read = offsets;
        }
        return {Status::Ok, 0, change.text};
    case FocusOffsets::Outcome::InvalidValue:
        return FilterWheel::Result::failure(Status::InvalidValue, change.text);
    case FocusOffsets::Outcome::ChangedElsewhere:
        // The refusal still refreshes the cache and may set changed, so the caller learns that the
        // offsets it showed are out of date.
        reread(identity, changed); // as they are kept now
        return FilterWheel::Result::failure(Status::ChangedElsewhere, change.text);
    case FocusOffsets::Outcome::Failed:
        break;
    }
    return FilterWheel::Result::failure(Status::Failed, change.text);
}

QString FileKeeping::saveChoices(const FilterWheel::Choices& choices) {
    return m_choices.save({choices.port, choices.trafficLogged});
}

std::optional<FilterWheel::Choices> FileKeeping::savedChoices(QString* problem) const {
    const std::optional<SavedConfig::Choices> saved = m_choices.load(problem);
    if (!saved)
        return std::nullopt;
    return FilterWheel::Choices{saved->port, saved->debug};
}
