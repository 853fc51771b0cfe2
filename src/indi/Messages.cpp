/*
 * Property vectors, deletions and log lines become bytes of XML here, and numbers are read from
 * clients' text and written back to it. Each message is built in a Written of its own: the
 * constructor opens the element, attributes are chained on, members follow, and done() closes it
 * and hands over the bytes, so that order must be kept. Texts from elsewhere pass through
 * xmlSafe() on the way, numbers through numberText(). Nothing is kept between calls.
 */
#include "Messages.h"

#include <QLocale>
#include <QXmlStreamWriter>
#include <cmath>

namespace indi {

namespace {

// The characters XML 1.0 can carry, which leaves out surrogates, U+FFFE and U+FFFF. xmlSafe() asks
// about single UTF-16 units, so the range above U+FFFF is not reached from there; it takes whole
// pairs itself.
bool allowedInXml(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Texts come from the wheel, the panel and the user; a character that XML cannot carry at
// all (a control character, a lone surrogate) would make the whole stream unreadable to the
// client, so it goes as U+FFFD.
QString xmlSafe(const QString& text) {
    QString safe;
    safe.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A whole pair is one character above U+FFFF and goes through untouched, the ++i stepping
        // over its second half. A high surrogate at the very end of the text, or before anything
        // but a low one, is alone and is replaced below.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            safe.append(c);
            safe.append(text.at(++i));
        } else {
            safe.append(
                allowedInXml(c.unicode()) && !c.isSurrogate() ? c : QChar::ReplacementCharacter);
        }
    }
    return safe;
}

// One top-level element, on a line of its own so that a person reading the stream can.
class Written {
public:
    explicit Written(const QString& name) : m_xml(&m_bytes) {
        m_xml.setAutoFormatting(true);
        m_xml.setAutoFormattingIndent(2);
        m_xml.writeStartElement(name);
    }
    // Only valid before the first member or text is written: the stream writer adds attributes to
    // the start tag that is still open. The writer escapes quotes, '<' and '&'; xmlSafe() deals
    // with what escaping cannot save.
    Written& attribute(const QString& name, const QString& value) {
        m_xml.writeAttribute(name, xmlSafe(value));
        return *this;
    }
    // An empty value leaves the attribute out altogether, rather than sending it empty.
    Written& optional(const QString& name, const QString& value) {
        return value.isEmpty() ? *this : attribute(name, value);
    }
    QXmlStreamWriter& xml() { return m_xml; }
    // To be called once, with every member closed. The line breaks that formatting puts around the
    // element are trimmed and exactly one is put at its end, so callers can join several results
    // as they are.
    QByteArray done() {
        m_xml.writeEndElement();
        return m_bytes.trimmed() + '\n';
    }

private:
    // Must stay declared before the writer, which is given its address: built first, it also
    // outlives the writer.
    QByteArray m_bytes;
    QXmlStreamWriter m_xml;
};

void writeText(QXmlStreamWriter& xml, const QString& text) {
    xml.writeCharacters(xmlSafe(text));
}

// The attributes of an update. Label, group, permission and rule are not repeated, since the
// client has them from defVector().
void vectorHead(Written& e, const QString& device, const Vector& vector, const QDateTime& when) {
    e.attribute(QStringLiteral("device"), device)
        .attribute(QStringLiteral("name"), vector.name)
        .attribute(QStringLiteral("state"), stateName(vector.state))
        .attribute(QStringLiteral("timeout"), QString::number(vector.timeout))
        .attribute(QStringLiteral("timestamp"), timestamp(when))
        .optional(QStringLiteral("message"), vector.message);
}

void defMember(QXmlStreamWriter& xml, const Vector& vector, const Member& member) {
    xml.writeStartElement(QStringLiteral("def") + kindName(vector.kind));
    xml.writeAttribute(QStringLiteral("name"), xmlSafe(member.name));
    xml.writeAttribute(QStringLiteral("label"), xmlSafe(member.label));
    // The range belongs to the vector, so each of its members carries the same four attributes.
    // They have to come before the value, which closes the start tag.
    if (vector.kind == Kind::Number) {
        xml.writeAttribute(QStringLiteral("format"), vector.range.format);
        xml.writeAttribute(QStringLiteral("min"), numberText(vector.range.min));
        xml.writeAttribute(QStringLiteral("max"), numberText(vector.range.max));
        xml.writeAttribute(QStringLiteral("step"), numberText(vector.range.step));
    }
    writeText(xml, member.value);
    xml.writeEndElement();
}

void oneMember(QXmlStreamWriter& xml, const Vector& vector, const Member& member) {
    xml.writeStartElement(QStringLiteral("one") + kindName(vector.kind));
    xml.writeAttribute(QStringLiteral("name"), xmlSafe(member.name));
    writeText(xml, member.value);
    xml.writeEndElement();
}

// Degrees, minutes, seconds, ...: each part after the first counts 60 times less.
std::optional<double> sexagesimal(const QString& text) {
    // "2:30" gives 2 * 1 + 30 / 60 = 2.5. An empty part, as in "2:", is no number and refuses the
    // whole text.
    const QStringList parts = text.split(u':');
    double value = 0;
    double unit = 1;
    for (const QString& part : parts) {
        bool ok = false;
        const double number = part.toDouble(&ok);
        // A sign may stand only before the first part; unit is below 1 from the second part on, so
        // "2:-30" is refused.
        if (!ok || (unit < 1 && (part.startsWith(u'-') || part.startsWith(u'+'))))
            return std::nullopt;
        value += std::abs(number) * unit;
        unit /= 60;
    }
    // The sign is read from the text and put on the sum of absolute values: "-1:30" is -1.5, not
    // -0.5. The number alone would not do, since the first part of "-0:30" is a zero that does not
    // compare as negative.
    return parts.first().trimmed().startsWith(u'-') ? -value : value;
}

} // namespace

QString withoutFullStop(const QString& text) {
    QString clause = text.trimmed();
    // Every full stop at the end goes, so "no reply..." becomes "no reply".
    while (clause.endsWith(u'.'))
        clause.chop(1);
    return clause;
}

QString withFullStop(const QString& text) {
    const QString sentence = text.trimmed();
    if (sentence.endsWith(u'.') || sentence.endsWith(u'!') || sentence.endsWith(u'?'))
        return sentence;
    return sentence + u'.';
}

// The first member of exactly that name, or null. The pointer leads into the vector's own list and
// holds only while that list is unchanged.
const Member* Vector::member(const QString& wanted) const {
    for (const Member& m : members)
        if (m.name == wanted)
            return &m;
    return nullptr;
}

QByteArray defVector(const QString& device, const Vector& vector, const QDateTime& when) {
    Written e(QStringLiteral("def") + kindName(vector.kind) + QStringLiteral("Vector"));
    e.attribute(QStringLiteral("device"), device)
        .attribute(QStringLiteral("name"), vector.name)
        .attribute(QStringLiteral("label"), vector.label)
        .attribute(QStringLiteral("group"), vector.group)
        .attribute(QStringLiteral("state"), stateName(vector.state))
        .attribute(QStringLiteral("perm"),
                   vector.perm == Perm::ReadOnly ? QStringLiteral("ro") : QStringLiteral("rw"));
    // Only switch vectors have a rule; for the other kinds the field keeps its default and is not
    // sent.
    if (vector.kind == Kind::Switch)
        e.attribute(QStringLiteral("rule"), vector.rule == Rule::AtMostOne
                                                ? QStringLiteral("AtMostOne")
                                                : QStringLiteral("OneOfMany"));
    e.attribute(QStringLiteral("timeout"), QString::number(vector.timeout))
        .attribute(QStringLiteral("timestamp"), timestamp(when))
        .optional(QStringLiteral("message"), vector.message);
    for (const Member& member : vector.members)
        defMember(e.xml(), vector, member);
    return e.done();
}

QByteArray setVector(const QString& device, const Vector& vector, const QDateTime& when) {
    Written e(QStringLiteral("set") + kindName(vector.kind) + QStringLiteral("Vector"));
    vectorHead(e, device, vector, when);
    // Every member is sent, changed or not, so an update gives the client the vector's whole
    // value.
    for (const Member& member : vector.members)
        oneMember(e.xml(), vector, member);
    return e.done();
}

QByteArray delProperty(const QString& device, const QString& name, const QDateTime& when) {
    Written e(QStringLiteral("delProperty"));
    e.attribute(QStringLiteral("device"), device)
        .optional(QStringLiteral("name"), name)
        .attribute(QStringLiteral("timestamp"), timestamp(when));
    return e.done();
}

QByteArray message(const QString& device, const QString& text, const QDateTime& when) {
    Written e(QStringLiteral("message"));
    e.optional(QStringLiteral("device"), device)
        .attribute(QStringLiteral("timestamp"), timestamp(when))
        .attribute(QStringLiteral("message"), text);
    return e.done();
}

// The text names no zone, so the time is turned to UTC first: 14:00:00 at two hours ahead goes as
// 12:00:00. Fractions of a second are dropped.
QString timestamp(const QDateTime& when) {
    return when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

QString stateName(State state) {
    switch (state) {
    case State::Idle:
        return QStringLiteral("Idle");
    case State::Ok:
        return QStringLiteral("Ok");
    case State::Busy:
        return QStringLiteral("Busy");
    case State::Alert:
        break;
    }
    return QStringLiteral("Alert");
}

// These words are part of the element names, such as defSwitchVector and oneSwitch, and
// WheelDevice checks incoming elements against them too. Changing one changes what is both sent
// and accepted.
QString kindName(Kind kind) {
    switch (kind) {
    case Kind::Switch:
        return QStringLiteral("Switch");
    case Kind::Number:
        return QStringLiteral("Number");
    case Kind::Text:
        break;
    }
    return QStringLiteral("Text");
}

std::optional<double> parseNumber(const QString& text) {
    const QString trimmed = text.trimmed();
    // Blanks around the number are gone by now; one inside, as in "2 30", is refused here, so
    // sexagesimal() sees only colons as separators.
    if (trimmed.isEmpty() || trimmed.contains(u' '))
        return std::nullopt;
    bool ok = false;
    std::optional<double> value = trimmed.toDouble(&ok);
    if (!ok)
        value = trimmed.contains(u':') ? sexagesimal(trimmed) : std::nullopt;
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

// Always with a decimal point, whatever the user's locale, so that parseNumber() can read it back.
QString numberText(double value) {
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace indi
