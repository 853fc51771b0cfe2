/*
 * Checks typed filter names against what the wheel can store and converts them to and from the
 * fixed-width form it holds. The work goes by UCS-4 code points, so a surrogate pair counts as one
 * character. stored does not check its input: a character that refusal turns down passes through
 * it, so refusal has to be asked first.
 */
#include "NameRules.h"

#include "text/Printable.h"

#include <QList>

namespace namerules {

namespace {

bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c < 0xa0);
}

QString character(char32_t c) {
    return QString::fromUcs4(&c, 1);
}

char32_t capital(char32_t letter) {
    const char32_t upper = QChar::toUpper(letter);
    // 0xE9 becomes 0xC9, but 0xFF has its capital at 0x178, beyond one byte, and is kept.
    return fitsWire(letter) && !fitsWire(upper) ? letter : upper;
}

} // namespace

bool mayHold(char32_t c) {
    return fitsWire(c) && !isControl(c);
}

QString leftCharacters(const QString& text, int n) {
    const QList<uint> characters = text.toUcs4();
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData()),
                             qMin<qsizetype>(n, characters.size()));
}

std::optional<QString> refusal(const QString& typed) {
    for (const char32_t c : typed.toUcs4()) {
        if (isControl(c))
            return QStringLiteral("'%1' holds a control character (%2), which the wheel cannot "
                                  "store in a name")
                .arg(printable(typed), printable(character(c)));
        if (!fitsWire(c))
            return QStringLiteral("'%1' holds '%2', which is not in the wheel's character set "
                                  "(the letters, digits, blanks and signs of Latin-1)")
                .arg(printable(typed), printable(character(c)));
    }
    return std::nullopt;
}

QString stored(const QString& typed) {
    // Blanks go on before the cut, so even an empty text yields eight characters: "Red" grows to
    // eleven, then is cut to "Red" and five blanks.
    const QString cut = leftCharacters(typed + QString(NameLength, u' '), NameLength);
    QList<uint> letters = cut.toUcs4();
    for (uint& letter : letters)
        letter = capital(letter);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(letters.constData()),
                             letters.size());
}

QString shown(const QString& held) {
    QString name = held;
    while (name.endsWith(u' '))
        name.chop(1);
    return name;
}

} // namespace namerules
