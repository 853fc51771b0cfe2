#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

namespace indi {

// One element as a client sent it: its attributes, its text (CDATA included, whitespace as
// sent) and the elements inside it, in order.
struct Element {
    QString name;
    QMap<QString, QString> attributes;
    QString text;
    QList<Element> children;

    QString attribute(const QString& key) const { return attributes.value(key); }
    // Written out, not defaulted: a defaulted comparison of a type that holds a list of
    // itself is one that GCC cannot resolve through the list's own comparison.
    bool operator==(const Element& other) const;
};

// The stream from a client: top-level elements one after another, with no enclosing root and
// no framing, arriving in pieces of any size. The reader finds where each element ends, holds
// the bytes of the one under way (never more than MaxElementBytes) and hands each whole
// element to Qt's XML reader, in whichever of the clients' two encodings it came
// (parseElement). Whitespace, comments and processing instructions between
// elements are skipped. Anything else ends the stream: after an error the reader takes
// nothing more, since there is no telling where the next element would begin.
class ElementReader {
public:
    static constexpr qsizetype MaxElementBytes = 64 * 1024;
    // A vector and its members are two levels; a little room above that for what the
    // protocol may add, and no more, so that a deep nest cannot cost the parser its stack.
    static constexpr int MaxDepth = 4;

    enum class Status { Reading, Malformed, TooLarge };

    // The elements that the bytes completed, in order. Once the status is not Reading,
    // nothing more.
    QList<Element> feed(QByteArrayView bytes);

    Status status() const { return m_status; }
    QString error() const { return m_error; }
    // Bytes of an element (or a comment) that has not ended are held.
    bool midElement() const { return !m_held.isEmpty(); }

private:
    enum class Lex {
        Between,    // outside any element
        Open,       // after "<"
        Bang,       // after "<!": a comment, CDATA, or nothing we take
        StartTag,   // inside "<name ...>", outside quotes
        Quoted,     // inside an attribute's value
        EndTag,     // inside "</name ...>"
        Content,    // between the tags of an element
        Comment,    // "<!-- ... -->"
        CData,      // "<![CDATA[ ... ]]>"
        Processing, // "<? ... ?>"
    };

    bool step(char c, QList<Element>& done);
    bool open(char c);
    bool bang();
    bool startTag(char c, QList<Element>& done);
    bool closeMarkup(QList<Element>& done);
    bool endsWith(const char* terminator, qsizetype minimum) const;
    bool fail(Status status, const QString& why);

    Status m_status = Status::Reading;
    QString m_error;
    Lex m_lex = Lex::Between;
    QByteArray m_held;                // from the '<' that began the element under way
    qsizetype m_markupStart = 0;      // where in m_held the tag or comment under way began
    bool m_topIsElement = false;      // the top-level markup under way is an element
    char m_quote = 0;                 // the quote that ends the attribute value under way
    int m_depth = 0;                  // open elements, the top-level one included
    Lex m_afterMarkup = Lex::Between; // where the markup under way returns to
};

// Parses one whole element, as the reader framed it: UTF-8 where its bytes are valid UTF-8,
// Latin-1 otherwise; nothing, with the reason, when it is not well-formed XML.
std::optional<Element> parseElement(const QByteArray& bytes, QString* error);

} // namespace indi
