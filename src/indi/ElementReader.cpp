#include "ElementReader.h"

#include <QXmlStreamReader>
#include <algorithm>
#include <cstring>

namespace indi {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// ASCII letters, '_' and ':' begin a name, and so does every byte of a character beyond
// ASCII; whether that character may begin a name is Qt's to say.
bool mayBeginName(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u == ':' || u >= 0x80;
}

// XML 1.0's characters: no control character but tab and the line ends, no noncharacter
// U+FFFE or U+FFFF. A string decoded from bytes holds no lone surrogate.
bool xmlCarries(char16_t c) {
    return c >= 0x20 ? c < 0xFFFE : c == u'\t' || c == u'\n' || c == u'\r';
}

// Clients send text as UTF-8 or as Latin-1 (the protocol's own set), without a declaration
// that says which: an element is read as UTF-8 where its bytes are valid UTF-8, and as
// Latin-1 otherwise, where every byte is a character. A character that XML cannot carry
// stands as U+FFFD, so that a name holding one is refused for what it holds rather than the
// session ending over one byte.
QString decoded(const QByteArray& bytes) {
    QString text = QUtf8StringView(bytes).isValidUtf8() ? QString::fromUtf8(bytes)
                                                        : QString::fromLatin1(bytes);
    for (QChar& c : text)
        if (!xmlCarries(c.unicode()))
            c = QChar::ReplacementCharacter;
    return text;
}

} // namespace

bool Element::operator==(const Element& other) const {
    return name == other.name && attributes == other.attributes && text == other.text &&
           std::equal(children.begin(), children.end(), other.children.begin(),
                      other.children.end());
}

QList<Element> ElementReader::feed(QByteArrayView bytes) {
    QList<Element> done;
    m_consumed = 0;
    for (const char c : bytes) {
        if (m_status != Status::Reading)
            break;
        if (!step(c, done)) {
            if (m_resume == Resume::AtNextElement) // the byte ended the element
                ++m_consumed;
            break;
        }
        ++m_consumed;
    }
    return done;
}

void ElementReader::readOn() {
    if (m_status == Status::Reading)
        return;
    m_status = Status::Reading;
    m_error.clear();
    switch (m_resume) {
    case Resume::AtNextElement:
        m_lex = Lex::Between;
        m_depth = 0;
        break;
    case Resume::AfterThisElement:
        m_discarding = true;
        break;
    case Resume::NextTag:
        m_lex = Lex::Skipping;
        m_depth = 0;
        break;
    }
}

bool ElementReader::step(char c, QList<Element>& done) {
    if ((m_lex == Lex::Skipping || m_lex == Lex::SkipOpen) && !resynchronised(c))
        return true;
    if (m_lex == Lex::Between) {
        if (isSpace(c))
            return true;
        if (c != '<')
            return fail(Status::Malformed, QStringLiteral("text outside an element"),
                        Resume::NextTag);
        m_afterMarkup = Lex::Between;
    }
    m_held.append(c);
    if (m_discarding && m_held.size() > 4 * DiscardedTail)
        trimDiscarded();
    else if (!m_discarding && m_held.size() > MaxElementBytes)
        return fail(Status::TooLarge,
                    QStringLiteral("an element larger than %1 bytes").arg(MaxElementBytes),
                    Resume::AfterThisElement);
    switch (m_lex) {
    case Lex::Between:
        m_markupStart = m_held.size() - 1;
        m_lex = Lex::Open;
        return true;
    case Lex::Open:
        return open(c);
    case Lex::Bang:
        return bang();
    case Lex::StartTag:
        return startTag(c, done);
    case Lex::Quoted:
        if (c == m_quote)
            m_lex = Lex::StartTag;
        return true;
    case Lex::EndTag:
        if (c != '>')
            return true;
        --m_depth;
        return closeMarkup(done);
    case Lex::Content:
        if (c == '<') {
            m_markupStart = m_held.size() - 1;
            m_afterMarkup = Lex::Content;
            m_lex = Lex::Open;
        }
        return true;
    case Lex::Comment:
        return !endsWith("-->", 7) || closeMarkup(done);
    case Lex::CData:
        if (endsWith("]]>", 12))
            m_lex = Lex::Content;
        return true;
    case Lex::Processing:
        return !endsWith("?>", 4) || closeMarkup(done);
    case Lex::Skipping:
    case Lex::SkipOpen:
        break;
    }
    return true;
}

// Skipping after an error: a '<' before a name begins the next element, read from its '<' as
// one between elements is.
bool ElementReader::resynchronised(char c) {
    if (m_lex == Lex::SkipOpen && mayBeginName(c)) {
        m_held = "<";
        m_markupStart = 0;
        m_afterMarkup = Lex::Between;
        m_depth = 0;
        m_lex = Lex::Open;
        return true;
    }
    m_lex = c == '<' ? Lex::SkipOpen : Lex::Skipping;
    return false;
}

// The character after '<'.
bool ElementReader::open(char c) {
    const bool topLevel = m_afterMarkup == Lex::Between;
    if (c == '/' && topLevel)
        return fail(Status::Malformed, QStringLiteral("an end tag with no element open"),
                    Resume::NextTag);
    if (c == '/')
        m_lex = Lex::EndTag;
    else if (c == '?')
        m_lex = Lex::Processing;
    else if (c == '!')
        m_lex = Lex::Bang;
    else if (mayBeginName(c))
        m_lex = Lex::StartTag;
    else
        return fail(Status::Malformed, QStringLiteral("'<' not followed by a name"),
                    Resume::NextTag);
    if (topLevel)
        m_topIsElement = m_lex == Lex::StartTag;
    return true;
}

// "<!" begins a comment, or inside an element CDATA; a declaration such as DOCTYPE, which
// could define entities, is not taken.
bool ElementReader::bang() {
    static constexpr QByteArrayView comment = "<!--";
    static constexpr QByteArrayView cdata = "<![CDATA[";
    const QByteArrayView seen = QByteArrayView(m_held).sliced(m_markupStart);
    if (seen == comment) {
        m_lex = Lex::Comment;
        return true;
    }
    if (seen == cdata && m_afterMarkup == Lex::Content) {
        m_lex = Lex::CData;
        return true;
    }
    if (comment.startsWith(seen) || (cdata.startsWith(seen) && m_afterMarkup == Lex::Content))
        return true;
    return fail(Status::Malformed, QStringLiteral("a declaration where an element was due"),
                Resume::NextTag);
}

bool ElementReader::startTag(char c, QList<Element>& done) {
    if (c == '"' || c == '\'') {
        m_quote = c;
        m_lex = Lex::Quoted;
        return true;
    }
    if (c != '>')
        return true;
    if (m_depth >= MaxDepth && !m_discarding)
        return fail(Status::Malformed,
                    QStringLiteral("elements nested deeper than %1 levels").arg(MaxDepth),
                    Resume::AfterThisElement);
    if (m_held.at(m_held.size() - 2) == '/') // an empty element: it opened and closed
        return closeMarkup(done);
    ++m_depth;
    m_lex = Lex::Content;
    return true;
}

// A tag, comment or instruction has ended: back to the element's content, or, at the top
// level, the element is whole (a comment or instruction there is dropped).
bool ElementReader::closeMarkup(QList<Element>& done) {
    if (m_depth > 0) {
        m_lex = Lex::Content;
        return true;
    }
    m_lex = Lex::Between;
    const QByteArray bytes = std::exchange(m_held, QByteArray());
    const bool dropped = std::exchange(m_discarding, false);
    if (!m_topIsElement || dropped)
        return true;
    QString why;
    std::optional<Element> parsed = parseElement(bytes, &why);
    if (!parsed)
        return fail(Status::Malformed, why, Resume::AtNextElement);
    done.append(std::move(*parsed));
    return true;
}

// The held bytes end with the terminator, which stands wholly after the markup's minimum
// length (so that "<!-->" is no comment).
bool ElementReader::endsWith(const char* terminator, qsizetype minimum) const {
    return m_held.size() - m_markupStart >= minimum && m_held.endsWith(terminator);
}

// The byte where the error was found is taken again once the reader reads on, unless it ended
// the element that is dropped.
bool ElementReader::fail(Status status, const QString& why, Resume resume) {
    m_status = status;
    m_error = why;
    m_resume = resume;
    if (resume == Resume::AfterThisElement) {
        m_held.chop(1);
        trimDiscarded();
    } else {
        m_held.clear();
        m_discarding = false;
    }
    return false;
}

// What the lexer looks back at: the last few bytes, with the markup under way, which it
// finishes within a few bytes of its start or recognises by its last ones.
void ElementReader::trimDiscarded() {
    const qsizetype cut = m_held.size() - DiscardedTail;
    if (cut <= 0)
        return;
    m_held.remove(0, cut);
    m_markupStart = std::max<qsizetype>(0, m_markupStart - cut);
}

std::optional<Element> parseElement(const QByteArray& bytes, QString* error) {
    QXmlStreamReader xml(decoded(bytes));
    std::optional<Element> root;
    QList<Element*> open; // the innermost last; a parent's list grows only while it is last
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            Element element{xml.qualifiedName().toString(), {}, {}, {}};
            for (const QXmlStreamAttribute& attribute : xml.attributes())
                element.attributes.insert(attribute.qualifiedName().toString(),
                                          attribute.value().toString());
            if (open.isEmpty()) {
                root = std::move(element);
                open.append(&*root);
            } else {
                open.last()->children.append(std::move(element));
                open.append(&open.last()->children.last());
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            open.removeLast();
            break;
        case QXmlStreamReader::Characters:
            if (!open.isEmpty())
                open.last()->text += xml.text();
            break;
        default:
            break;
        }
    }
    if (xml.hasError() || !root) {
        if (error)
            *error = xml.hasError() ? xml.errorString() : QStringLiteral("no element");
        return std::nullopt;
    }
    return root;
}

} // namespace indi
