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
// elements are skipped. Anything else stops the reader at the byte where the error was found:
// it takes nothing more until it is told to read on (readOn), as a driver does, whose one
// client relays many; a client of the TCP server is closed instead.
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
    bool midElement() const {
        return m_status == Status::Reading && (!m_held.isEmpty() || m_discarding);
    }
    // How many bytes of the last feed were taken: all of them while reading, and up to the
    // error otherwise; what follows is to be fed again once the reader reads on.
    qsizetype consumed() const { return m_consumed; }
    // After an error, reading goes on with the next top-level element; what lay between is
    // dropped. An element that was framed whole and is no XML is dropped exactly, and so is
    // the rest of one too large or too deep, whose tags are still followed without holding
    // its bytes. After markup that cannot be followed (a '<' before no name, text outside an
    // element) the next element is taken to begin at the next '<' before a name.
    void readOn();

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
        Skipping,   // after an error, until a '<' that may begin an element
        SkipOpen,   // skipping, after a '<'
    };
    // How the reader reads on after the error it stopped at.
    enum class Resume { AtNextElement, AfterThisElement, NextTag };
    // Of an element dropped as it is followed, only the bytes the lexer looks back at are
    // held: a tag's start ("<![CDATA[" is the longest) or a terminator.
    static constexpr qsizetype DiscardedTail = 16;

    bool step(char c, QList<Element>& done);
    bool open(char c);
    bool bang();
    bool startTag(char c, QList<Element>& done);
    bool closeMarkup(QList<Element>& done);
    bool endsWith(const char* terminator, qsizetype minimum) const;
    bool resynchronised(char c);
    bool fail(Status status, const QString& why, Resume resume);
    void trimDiscarded();

    Status m_status = Status::Reading;
    QString m_error;
    Lex m_lex = Lex::Between;
    QByteArray m_held;                // from the '<' that began the element under way
    qsizetype m_markupStart = 0;      // where in m_held the tag or comment under way began
    bool m_topIsElement = false;      // the top-level markup under way is an element
    char m_quote = 0;                 // the quote that ends the attribute value under way
    int m_depth = 0;                  // open elements, the top-level one included
    Lex m_afterMarkup = Lex::Between; // where the markup under way returns to
    qsizetype m_consumed = 0;
    Resume m_resume = Resume::AtNextElement;
    bool m_discarding = false; // the element under way is dropped as it is followed
};

// Parses one whole element, as the reader framed it: UTF-8 where its bytes are valid UTF-8,
// Latin-1 otherwise; nothing, with the reason, when it is not well-formed XML.
std::optional<Element> parseElement(const QByteArray& bytes, QString* error);

} // namespace indi
