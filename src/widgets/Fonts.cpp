#include "Fonts.h"

#include <QFontDatabase>
#include <QSet>

using namespace Qt::StringLiterals;

namespace fonts {

// Liberation fonts share the metrics of Arial, Arial Narrow and Times New Roman, so text
// keeps its designed width in the labels; MS Sans Serif, the form's font, is near enough
// to Arial in width. The other three have no metric twin: the closest in look and weight
// stands in (Arial Black is one weight, black; HandelGotDBol a wide geometric display face).
const QList<StandIn>& standIns() {
    static const QList<StandIn> list = {
        {QStringLiteral("Arial"),
         {QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans")}},
        {QStringLiteral("MS Sans Serif"),
         {QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans")}},
        {QStringLiteral("Arial Narrow"),
         {QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Nimbus Sans Narrow")}},
        {QStringLiteral("Times New Roman"),
         {QStringLiteral("Liberation Serif"), QStringLiteral("Nimbus Roman")}},
        {QStringLiteral("Arial Black"),
         {QStringLiteral("Inter Black"), QStringLiteral("DejaVu Sans")}},
        {QStringLiteral("Trebuchet MS"), {QStringLiteral("Cabin"), QStringLiteral("DejaVu Sans")}},
        {QStringLiteral("HandelGotDBol"),
         {QStringLiteral("URW Gothic"), QStringLiteral("DejaVu Sans")}},
    };
    return list;
}

namespace {

// A family that more than one foundry makes is listed once per foundry, as "Name [Foundry]".
QSet<QString> installedFamilies() {
    QSet<QString> names;
    for (const QString& name : QFontDatabase::families()) {
        const qsizetype foundry = name.endsWith(u']') ? name.lastIndexOf(u" ["_s) : -1;
        names.insert((foundry > 0 ? name.left(foundry) : name).toCaseFolded());
    }
    return names;
}

} // namespace

// Chosen here rather than through the toolkit's substitution table: a request for a family
// that the font database lacks makes the toolkit ask fontconfig for a whole sorted list of
// fallbacks, twice per font, even when a substitute is installed. For the panel's eight
// fonts that was a third of the start-up's work.
QString family(const QString& designed) {
    static const QSet<QString> installed = installedFamilies();
    if (installed.contains(designed.toCaseFolded()))
        return designed;
    for (const StandIn& entry : standIns()) {
        if (entry.designed != designed)
            continue;
        for (const QString& standIn : entry.standIns) {
            if (installed.contains(standIn.toCaseFolded()))
                return standIn;
        }
    }
    return designed;
}

QFont designed(const QString& family, qreal points, bool bold, bool italic) {
    QFont font(fonts::family(family));
    font.setPointSizeF(points);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

QFont formFont() {
    return designed(QStringLiteral("MS Sans Serif"), 8);
}

} // namespace fonts
