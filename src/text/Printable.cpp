/*
 * Turns a text into a form fit for display, one code point at a time: a character is either kept
 * or replaced by its escape.
 */
#include "text/Printable.h"

#include <QList>

namespace {

bool shownAsItIs(char32_t c) {
    // Escaped although printable, so that a typed backslash and n differ from a real line feed.
    if (c == u'\\')
        return false;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return true;
    }
}

QString escaped(char32_t c) {
    switch (c) {
    case u'\r':
        return QStringLiteral("\\r");
    case u'\n':
        return QStringLiteral("\\n");
    case u'\t':
        return QStringLiteral("\\t");
    case u'\\':
        return QStringLiteral("\\\\");
    default:
        break;
    }
    if (c < 0x100)
        return QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    return QStringLiteral("\\u{%1}").arg(uint(c), 0, 16);
}

} // namespace

QString printable(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const uint code : text.toUcs4()) {
        const char32_t c = code;
        if (shownAsItIs(c))
            shown += QString::fromUcs4(&c, 1);
        else
            shown += escaped(c);
    }
    return shown;
}
