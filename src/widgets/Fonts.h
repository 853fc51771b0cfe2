#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

// The panel is designed in Windows fonts that a Linux machine seldom has. Each designed
// family is mapped to stand-ins that set-up installs, so widgets keep the designed family
// name while the font database renders the first stand-in found.
namespace fonts {

struct StandIn {
    QString designed;
    QStringList standIns; // in order of preference
};

const QList<StandIn>& standIns();

// Registers the substitutions; safe to call more than once. Where the designed family is
// installed itself, the font database uses it and the substitution is never consulted.
void installStandIns();

// The font of forms and boxes whose controls name no font of their own.
QFont formFont();

} // namespace fonts
