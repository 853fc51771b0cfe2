#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

// The panel is designed in Windows fonts that a Linux machine seldom has. Each designed
// family is mapped to stand-ins that set-up installs; a widget asks for the designed family
// where the machine has it, else for the first stand-in that it has.
namespace fonts {

struct StandIn {
    QString designed;
    QStringList standIns; // in order of preference
};

const QList<StandIn>& standIns();

// The family to ask the font database for in place of the designed one.
QString family(const QString& designed);

// A font of the designed family, size and style, as the machine can render it.
QFont designed(const QString& family, qreal points, bool bold = false, bool italic = false);

// The font of forms and boxes whose controls name no font of their own.
QFont formFont();

} // namespace fonts
