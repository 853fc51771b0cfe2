#include "Fonts.h"

#include <QFont>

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

void installStandIns() {
    for (const StandIn& entry : standIns()) {
        if (QFont::substitutes(entry.designed) != entry.standIns) {
            QFont::removeSubstitutions(entry.designed);
            QFont::insertSubstitutions(entry.designed, entry.standIns);
        }
    }
}

QFont formFont() {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSizeF(8);
    return font;
}

} // namespace fonts
