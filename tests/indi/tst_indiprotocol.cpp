/*
 * Drives the INDI protocol code with byte strings and plain values, without a socket or a device,
 * and compares the results with fixed expectations. The _data slots supply tables of rows, and the
 * slot of the same name runs once per row. The stream tests cut one input into pieces of several
 * sizes and expect the same outcome whichever size is used. Two helpers do the cutting: one leaves
 * the reader in its error state once it fails, the other tells it to go on and counts how often
 * that was needed. The writer tests build small vectors with a fixed time, so that output can be
 * compared byte for byte.
 */
#include "TestMain.h"
#include "indi/DeviceName.h"
#include "indi/ElementReader.h"
#include "indi/Messages.h"

#include <QTest>

using indi::ElementReader;
using Status = indi::ElementReader::Status;

// The protocol's pure parts: the reader that frames a client's stream of top-level elements,
// the writers of what the device says, numbers as they travel, and the names a device may have.
class TestIndiProtocol : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with its table by name alone: renaming readerFramesTheStream without
    // its _data slot would leave QFETCH with no columns to read.
    void readerFramesTheStream_data();
    void readerFramesTheStream();
    void readerReadsOnAfterAnError_data();
    void readerReadsOnAfterAnError();
    void readerKeepsTextAndAttributes();
    void readerTakesEitherEncoding_data();
    void readerTakesEitherEncoding();
    void elementSizeLimit_data();
    void elementSizeLimit();
    void writers_data();
    void writers();
    void numbers_data();
    void numbers();
    void deviceNames_data();
    void deviceNames();
};

namespace {

// What the reader made of the input fed in pieces of the given size (0: all at once).
struct Read {
    // Names of top-level elements in the order they were completed; members inside them are not
    // listed.
    QStringList names;
    // Set by readInPieces from the state after the last piece. readOnInPieces leaves the default,
    // since its loop cannot end in any other state.
    Status status = Status::Reading;
    bool midElement = false;
};

// Pieces go on being fed after an error, without readOn(). The expected names therefore also prove
// that a failed reader returns nothing more: with "<a></b><c/>" in single bytes, the bytes of <c/>
// still arrive and must yield no element.
Read readInPieces(const QByteArray& input, qsizetype piece) {
    ElementReader reader;
    Read read;
    const qsizetype step = piece > 0 ? piece : std::max<qsizetype>(input.size(), 1);
    // The last piece may be short: 10 bytes in pieces of 7 are fed as 7 and then 3, because
    // sliced() must not reach past the end.
    for (qsizetype at = 0; at < input.size(); at += step)
        for (const indi::Element& element :
             reader.feed(QByteArrayView(input).sliced(at, std::min(step, input.size() - at))))
            read.names.append(element.name);
    read.status = reader.status();
    read.midElement = reader.midElement();
    return read;
}

// The same, as a driver reads: after each error it reads on with the rest of the piece.
Read readOnInPieces(const QByteArray& input, qsizetype piece, int* skips) {
    ElementReader reader;
    Read read;
    const qsizetype step = piece > 0 ? piece : std::max<qsizetype>(input.size(), 1);
    for (qsizetype at = 0; at < input.size(); at += step) {
        QByteArrayView rest = QByteArrayView(input).sliced(at, std::min(step, input.size() - at));
        // One piece can hold several errors, so it is fed again from where the reader stopped
        // until a feed ends in Reading. Elements completed before an error are returned by the
        // feed that failed and are kept. When the error falls on the last byte, rest becomes empty
        // and one more feed, of nothing, has to end the loop.
        for (;;) {
            for (const indi::Element& element : reader.feed(rest))
                read.names.append(element.name);
            if (reader.status() == Status::Reading)
                break;
            ++*skips;
            // consumed() counts from the start of the piece just fed, not of the whole input, so
            // it is applied to rest. It is taken before readOn() so that it belongs to the feed
            // that failed.
            rest = rest.sliced(reader.consumed());
            reader.readOn();
        }
    }
    read.midElement = reader.midElement();
    return read;
}

// One complete element of exactly the given size, for tests at the limit. The fixed parts take 20
// and 3 bytes, so sized(100) holds 77 x's; a size below 23 cannot be met.
QByteArray sized(qsizetype bytes) {
    const QByteArray head = "<getProperties pad=\"";
    const QByteArray tail = "\"/>";
    return head + QByteArray(bytes - head.size() - tail.size(), 'x') + tail;
}

// The 678 milliseconds are there to be lost: the expected timestamps end in 03:04:05, so the
// writers must cut the fraction, where rounding would give 03:04:06.
const QDateTime When(QDate(2026, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);

// Leaves perm and rule at their defaults, which the expected output shows as "rw" and "OneOfMany".
// A change of those defaults breaks the writer rows.
indi::Vector connection() {
    indi::Vector v;
    v.kind = indi::Kind::Switch;
    v.name = QStringLiteral("CONNECTION");
    v.label = QStringLiteral("Connection");
    v.group = QStringLiteral("Main Control");
    v.timeout = 60;
    v.members = {{"CONNECT", "Connect", "On"}, {"DISCONNECT", "Disconnect", "Off"}};
    v.state = indi::State::Busy;
    return v;
}

indi::Vector slot() {
    indi::Vector v;
    v.kind = indi::Kind::Number;
    v.name = QStringLiteral("FILTER_SLOT");
    v.label = QStringLiteral("Filter");
    v.group = QStringLiteral("Main Control");
    v.timeout = 30;
    // In the order format, minimum, maximum, step. The values reach the output of defVector, while
    // setVector leaves them out.
    v.range = {QStringLiteral("%1.0f"), 1, 5, 1};
    v.members = {{"FILTER_SLOT_VALUE", "Filter", "3"}};
    v.state = indi::State::Ok;
    return v;
}

// The argument becomes the value of the single member, so a row can put markup or invalid
// characters there. No timeout is set, which is expected to be written as 0.
indi::Vector names(const QString& first) {
    indi::Vector v;
    v.kind = indi::Kind::Text;
    v.name = QStringLiteral("FILTER_NAME");
    v.label = QStringLiteral("Filter names");
    v.group = QStringLiteral("Filter");
    v.perm = indi::Perm::ReadOnly;
    v.members = {{"FILTER_SLOT_NAME_1", "Filter #1", first}};
    v.state = indi::State::Alert;
    // Holds the characters that need escaping inside a quoted attribute, the double quote among
    // them.
    v.message = QStringLiteral("Slot <6> & \"7\"");
    return v;
}

} // namespace

void TestIndiProtocol::readerFramesTheStream_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<Status>("status");
    QTest::addColumn<bool>("midElement");
    // For rows in which no element may come out, even when a well-formed one follows the error.
    const QStringList none;
    QTest::newRow("one empty element") << QByteArray("<getProperties version=\"1.7\"/>")
                                       << QStringList{"getProperties"} << Status::Reading << false;
    QTest::newRow("two in one read")
        << QByteArray("<a/><b/>") << QStringList{"a", "b"} << Status::Reading << false;
    QTest::newRow("whitespace between") << QByteArray("\n <a/>\r\n\t<b></b>\n")
                                        << QStringList{"a", "b"} << Status::Reading << false;
    // One name is expected, not two: oneNumber is part of its vector and is not framed by itself.
    QTest::newRow("a vector and its member")
        << QByteArray("<newNumberVector device=\"W\" name=\"FILTER_SLOT\">\n  <oneNumber "
                      "name=\"FILTER_SLOT_VALUE\">3</oneNumber>\n</newNumberVector>")
        << QStringList{"newNumberVector"} << Status::Reading << false;
    // Ending the tag at the first "/>" would cut the element inside the value of x. Both kinds of
    // quotes are tried, since each hides a '>'.
    QTest::newRow("'>' and '/>' in quotes") << QByteArray("<a x=\"/>\" y='>'>t</a><b/>")
                                            << QStringList{"a", "b"} << Status::Reading << false;
    QTest::newRow("comment and instruction between")
        << QByteArray("<!-- <a/> --><?x <b/> ?><c/>") << QStringList{"c"} << Status::Reading
        << false;
    QTest::newRow("markup in a comment inside")
        << QByteArray("<a><!-- </a> --></a>") << QStringList{"a"} << Status::Reading << false;
    QTest::newRow("markup in CDATA")
        << QByteArray("<a><![CDATA[</a><b>]]></a>") << QStringList{"a"} << Status::Reading << false;
    // <c/> is complete but belongs to <b>, which is still open, so it is not reported and the
    // reader stays mid-element.
    QTest::newRow("an unfinished element waits")
        << QByteArray("<a/><b><c/>") << QStringList{"a"} << Status::Reading << true;
    // An open comment counts as mid-element too, although no element has begun.
    QTest::newRow("an unfinished comment waits")
        << QByteArray("<!-- <a/>") << none << Status::Reading << true;
    QTest::newRow("text outside an element")
        << QByteArray("hello<a/>") << none << Status::Malformed << false;
    QTest::newRow("text after an element")
        << QByteArray("<a/>x<b/>") << QStringList{"a"} << Status::Malformed << false;
    QTest::newRow("an end tag first")
        << QByteArray("</a><b/>") << none << Status::Malformed << false;
    QTest::newRow("mismatched end tag, nothing after it taken")
        << QByteArray("<a></b><c/>") << none << Status::Malformed << false;
    // The declaration itself is the error, so the entity it defines does not become usable in <a>.
    QTest::newRow("a declaration") << QByteArray("<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>")
                                   << none << Status::Malformed << false;
    QTest::newRow("an undeclared entity")
        << QByteArray("<a>&e;</a>") << none << Status::Malformed << false;
    QTest::newRow("an undeclared prefix")
        << QByteArray("<x:a/>") << none << Status::Malformed << false;
    QTest::newRow("CDATA outside an element")
        << QByteArray("<![CDATA[<a/>]]>") << none << Status::Malformed << false;
    QTest::newRow("'<' before a digit") << QByteArray("<1/>") << none << Status::Malformed << false;
    // The top-level element counts as the first level: a, b, c and d make four, which is accepted,
    // and <e/> in the next row is the fifth.
    QTest::newRow("four levels deep")
        << QByteArray("<a><b><c><d/></c></b></a>") << QStringList{"a"} << Status::Reading << false;
    QTest::newRow("five levels deep")
        << QByteArray("<a><b><c><d><e/></d></c></b></a>") << none << Status::Malformed << false;
}

// The same elements, whatever pieces the stream arrives in; after an error nothing more.
void TestIndiProtocol::readerFramesTheStream() {
    QFETCH(QByteArray, input);
    QFETCH(QStringList, names);
    QFETCH(Status, status);
    QFETCH(bool, midElement);
    // 0 feeds the input whole. Single bytes split each token at each place, and 2 and 7 put the
    // cuts at other offsets, so markers such as "-->" arrive divided in different ways.
    for (const qsizetype piece : {qsizetype(0), qsizetype(1), qsizetype(2), qsizetype(7)}) {
        const Read read = readInPieces(input, piece);
        const QByteArray where = "in pieces of " + QByteArray::number(piece);
        QVERIFY2(read.names == names, where + ": " + read.names.join(u' ').toUtf8());
        QVERIFY2(read.status == status, where);
        QVERIFY2(read.midElement == midElement, where);
    }
}

void TestIndiProtocol::readerReadsOnAfterAnError_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("skips");
    // The smallest size that must be refused, as the limit itself is still accepted.
    const qsizetype over = ElementReader::MaxElementBytes + 1;
    QTest::newRow("an element that is no XML")
        << QByteArray("<a></b>\n<c/>") << QStringList{"c"} << 1;
    QTest::newRow("an undeclared entity, then two")
        << QByteArray("<a>&e;</a><b/><c/>") << QStringList{"b", "c"} << 1;
    QTest::newRow("text between") << QByteArray("<a/>x<b/>") << QStringList{"a", "b"} << 1;
    // One skip, not two: the search for the next element passes over the text and "</a>" alike,
    // because '<' before '/' does not begin an element.
    QTest::newRow("text, and markup in it")
        << QByteArray("x > y / z</a><b/>") << QStringList{"b"} << 1;
    QTest::newRow("'<' before '<'") << QByteArray("<<a/>") << QStringList{"a"} << 1;
    QTest::newRow("'<' before a digit") << QByteArray("<1/><a/>") << QStringList{"a"} << 1;
    QTest::newRow("an end tag first") << QByteArray("</a><b/>") << QStringList{"b"} << 1;
    // Two skips: the first for the declaration, after which reading resumes at <a>, since "<!"
    // begins no element. There &e; is undeclared, which is the second, and <b/> follows.
    QTest::newRow("a declaration and what it would define")
        << QByteArray("<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a><b/>") << QStringList{"b"} << 2;
    QTest::newRow("too deep, its inner elements skipped with it")
        << QByteArray("<a><b><c><d><e/><e/></d></c></b></a><f/>") << QStringList{"f"} << 1;
    QTest::newRow("too large, then the next") << sized(over) + "<b/>" << QStringList{"b"} << 1;
    // The run of y alone exceeds the limit, so the element is too large before its real end. The
    // "</a>" in the CDATA section and in the comment must not count as that end, or <n/> or the
    // later members would come out as elements.
    QTest::newRow("too large, its members skipped with it")
        << "<a>" + QByteArray(over / 4, 'x') + "<m>1</m><m><![CDATA[</a><n/>]]></m><!-- </a> -->" +
               QByteArray(over, 'y') + "<m/></a><b/>"
        << QStringList{"b"} << 1;
    QTest::newRow("a comment too large")
        << "<!--" + QByteArray(over, '-') + "--><a/>" << QStringList{"a"} << 1;
    // The second '<' is the first error and gives up <v>, so <m/> is read as a top-level element.
    // That leaves </v> as an end tag with nothing open, the second error, before <n/>.
    QTest::newRow("a broken member, the rest read as it comes")
        << QByteArray("<v><<m/></v><n/>") << QStringList{"m", "n"} << 2;
    // The mismatched </b> is the first error. The '%' is text outside an element, the second, and
    // the search from there runs over "<<</c>" to <d/> without a third.
    QTest::newRow("errors one after another")
        << QByteArray("<a></b>%<<</c><d/>") << QStringList{"d"} << 2;
}

// After an error the reader reads on with the next element, whatever pieces the stream came
// in: an element framed whole is dropped exactly, one too large or too deep to its end, and
// after markup it cannot follow it takes the next '<' before a name as the next element.
void TestIndiProtocol::readerReadsOnAfterAnError() {
    QFETCH(QByteArray, input);
    QFETCH(QStringList, names);
    QFETCH(int, skips);
    for (const qsizetype piece : {qsizetype(0), qsizetype(1), qsizetype(2), qsizetype(7)}) {
        // Starts anew for each piece size, because the helper adds to it. The number of errors
        // must not depend on how the stream was cut.
        int skipped = 0;
        const Read read = readOnInPieces(input, piece, &skipped);
        const QByteArray where = "in pieces of " + QByteArray::number(piece);
        QVERIFY2(read.names == names, where + ": " + read.names.join(u' ').toUtf8());
        QVERIFY2(skipped == skips, where + ": " + QByteArray::number(skipped));
        QVERIFY2(!read.midElement, where);
    }
}

void TestIndiProtocol::readerKeepsTextAndAttributes() {
    ElementReader reader;
    const QList<indi::Element> elements = reader.feed(
        "<newTextVector device='VEK &amp; co' name=\"FILTER_NAME\">"
        "<oneText name=\"FILTER_SLOT_NAME_1\">\n  R&lt;d<![CDATA[ & <b>]]>&#x41;\n</oneText>"
        "<oneText name=\"FILTER_SLOT_NAME_2\"/></newTextVector>");
    // QCOMPARE leaves the test when it fails, so first() below is not reached on an empty list.
    // The same holds for the children further down.
    QCOMPARE(elements.size(), 1);
    const indi::Element& vector = elements.first();
    QCOMPARE(vector.attributes,
             (QMap<QString, QString>{{"device", "VEK & co"}, {"name", "FILTER_NAME"}}));
    QCOMPARE(vector.children.size(), 2);
    QCOMPARE(vector.children[0].name, QStringLiteral("oneText"));
    QCOMPARE(vector.children[0].attribute(QStringLiteral("name")),
             QStringLiteral("FILTER_SLOT_NAME_1"));
    // The text is joined from four sources: plain characters, the entity &lt;, a CDATA section and
    // &#x41;, which is 'A'. The blanks and line ends around it are kept, not trimmed.
    QCOMPARE(vector.children[0].text, QStringLiteral("\n  R<d & <b>A\n"));
    QCOMPARE(vector.children[1].text, QString());
}

void TestIndiProtocol::readerTakesEitherEncoding_data() {
    QTest::addColumn<QByteArray>("written"); // an attribute's value, and the element's text
    QTest::addColumn<QString>("read");
    QTest::newRow("ASCII") << QByteArray("VERT") << QStringLiteral("VERT");
    QTest::newRow("UTF-8") << QByteArray("VERT\xc3\x89") << QStringLiteral("VERT\u00c9");
    QTest::newRow("Latin-1, as KStars sends it")
        << QByteArray("VERT\xc9") << QStringLiteral("VERT\u00c9");
    // C3 89 alone would be UTF-8 for U+00C9, but the single C9 after it is not valid UTF-8. The
    // choice is not made character by character, so the first two bytes are read as Latin-1 as
    // well and give two characters.
    QTest::newRow("Latin-1 that is UTF-8 in part")
        << QByteArray("\xc3\x89 \xc9") << QStringLiteral("\u00c3\u0089 \u00c9");
    // C0 AF would be '/' in a decoder that accepts forms longer than needed. It is not valid
    // UTF-8, so the bytes are taken as Latin-1.
    QTest::newRow("an overlong form, no UTF-8")
        << QByteArray("\xc0\xaf") << QStringLiteral("\u00c0\u00af");
    QTest::newRow("a UTF-8 character beyond Latin-1")
        << QByteArray("O\xce\x99") << QStringLiteral("O\u0399");
    // The character is replaced with U+FFFD and is no error. The literal is split because 'B' is a
    // hexadecimal digit and would otherwise be read as part of the \x escape.
    QTest::newRow("a control byte") << QByteArray("A\x01"
                                                  "B")
                                    << QStringLiteral("A\ufffdB");
    // EF BF BF encodes U+FFFF properly, but XML does not allow that character, so it is replaced
    // like the control byte.
    QTest::newRow("a noncharacter in UTF-8") << QByteArray("A\xef\xbf\xbf"
                                                           "B")
                                             << QStringLiteral("A\ufffdB");
}

// Either encoding is read, and no byte value ends the stream: the next element is read too.
void TestIndiProtocol::readerTakesEitherEncoding() {
    QFETCH(QByteArray, written);
    QFETCH(QString, read);
    ElementReader reader;
    // The same bytes go in as attribute value and as text, so a row must not contain quotes, '<'
    // or '&', which would change the markup around them.
    const QList<indi::Element> elements = reader.feed("<oneText name=\"" + written + "\">" +
                                                      written + "</oneText>\n<getProperties/>");
    QCOMPARE(reader.status(), Status::Reading);
    QCOMPARE(elements.size(), 2);
    QCOMPARE(elements[0].attribute(QStringLiteral("name")), read);
    QCOMPARE(elements[0].text, read);
}

void TestIndiProtocol::elementSizeLimit_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("taken");
    QTest::addColumn<Status>("status");
    const qsizetype limit = ElementReader::MaxElementBytes;
    QTest::newRow("at the limit") << sized(limit) << 1 << Status::Reading;
    QTest::newRow("a byte over") << sized(limit + 1) << 0 << Status::TooLarge;
    // Together the two are over twice the limit, so the count has to start again after the first.
    // The line end between them belongs to neither.
    QTest::newRow("each element counts on its own")
        << sized(limit) + "\n" + sized(limit) << 2 << Status::Reading;
    // The seven bytes of the comment's markers push it over the limit.
    QTest::newRow("a comment over the limit")
        << "<!--" + QByteArray(limit, '-') + "-->" << 0 << Status::TooLarge;
    // No end tag ever comes, so the error must be raised from the size alone, not once the element
    // is complete.
    QTest::newRow("never-ending text")
        << "<a>" + QByteArray(4 * limit, 'x') << 0 << Status::TooLarge;
}

void TestIndiProtocol::elementSizeLimit() {
    QFETCH(QByteArray, input);
    QFETCH(int, taken);
    QFETCH(Status, status);
    for (const qsizetype piece : {qsizetype(0), qsizetype(1000)}) {
        const Read read = readInPieces(input, piece);
        QCOMPARE(read.names.size(), taken);
        QCOMPARE(read.status, status);
        // After TooLarge the reader must not claim to be inside an element, even if the input
        // stopped within one.
        QVERIFY(!read.midElement || status == Status::Reading);
    }
}

void TestIndiProtocol::writers_data() {
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("expected");
    // The raw strings hold line ends and indentation as they are written, so reformatting them
    // breaks the comparison. The order of the attributes is fixed by it too.
    QTest::newRow("defSwitchVector")
        << indi::defVector("VEK", connection(), When)
        << QByteArray(
               R"(<defSwitchVector device="VEK" name="CONNECTION" label="Connection" group="Main Control" state="Busy" perm="rw" rule="OneOfMany" timeout="60" timestamp="2026-01-02T03:04:05">
  <defSwitch name="CONNECT" label="Connect">On</defSwitch>
  <defSwitch name="DISCONNECT" label="Disconnect">Off</defSwitch>
</defSwitchVector>
)");
    // A copy with name, rule and members replaced; the label, group, state and timeout of
    // connection() remain and appear in the expected line.
    indi::Vector ports = connection();
    ports.name = QStringLiteral("SYSTEM_PORTS");
    ports.rule = indi::Rule::AtMostOne;
    ports.members = {{"/dev/ttyUSB0", "/dev/ttyUSB0", "Off"}};
    QTest::newRow("defSwitchVector, at most one On")
        << indi::defVector("VEK", ports, When).split('\n').at(0)
        << QByteArray(
               R"(<defSwitchVector device="VEK" name="SYSTEM_PORTS" label="Connection" group="Main Control" state="Busy" perm="rw" rule="AtMostOne" timeout="60" timestamp="2026-01-02T03:04:05">)");
    QTest::newRow("defNumberVector")
        << indi::defVector("VEK", slot(), When)
        << QByteArray(
               R"(<defNumberVector device="VEK" name="FILTER_SLOT" label="Filter" group="Main Control" state="Ok" perm="rw" timeout="30" timestamp="2026-01-02T03:04:05">
  <defNumber name="FILTER_SLOT_VALUE" label="Filter" format="%1.0f" min="1" max="5" step="1">3</defNumber>
</defNumberVector>
)");
    QTest::newRow("defTextVector, with a message")
        << indi::defVector("VEK", names("RED"), When)
        << QByteArray(
               R"(<defTextVector device="VEK" name="FILTER_NAME" label="Filter names" group="Filter" state="Alert" perm="ro" timeout="0" timestamp="2026-01-02T03:04:05" message="Slot &lt;6&gt; &amp; &quot;7&quot;">
  <defText name="FILTER_SLOT_NAME_1" label="Filter #1">RED</defText>
</defTextVector>
)");
    // An update carries state, timeout and values. The label, group, perm and number format appear
    // in the definition above and not here.
    QTest::newRow("setNumberVector")
        << indi::setVector("VEK", slot(), When)
        << QByteArray(
               R"(<setNumberVector device="VEK" name="FILTER_SLOT" state="Ok" timeout="30" timestamp="2026-01-02T03:04:05">
  <oneNumber name="FILTER_SLOT_VALUE">3</oneNumber>
</setNumberVector>
)");
    QTest::newRow("setTextVector, markup in the value")
        << indi::setVector("VEK", names("<R&D>"), When)
        << QByteArray(
               R"(<setTextVector device="VEK" name="FILTER_NAME" state="Alert" timeout="0" timestamp="2026-01-02T03:04:05" message="Slot &lt;6&gt; &amp; &quot;7&quot;">
  <oneText name="FILTER_SLOT_NAME_1">&lt;R&amp;D&gt;</oneText>
</setTextVector>
)");
    // Two characters are replaced, each with U+FFFD, which is EF BF BD in UTF-8: the control
    // character 1 and D800, half of a surrogate pair without its other half. at(1) picks the
    // member's line.
    QTest::newRow("characters XML cannot carry")
        << indi::setVector("VEK", names(QStringLiteral("A\x01") + QChar(0xD800) + "B"), When)
               .split('\n')
               .at(1)
        << QByteArray("  <oneText name=\"FILTER_SLOT_NAME_1\">A\xEF\xBF\xBD\xEF\xBF\xBD"
                      "B</oneText>");
    QTest::newRow("delProperty") << indi::delProperty("VEK", "FILTER_SLOT", When)
                                 << QByteArray("<delProperty device=\"VEK\" name=\"FILTER_SLOT\" "
                                               "timestamp=\"2026-01-02T03:04:05\"/>\n");
    // With a null name the attribute is left out, not written empty; that is how the whole device
    // is meant. The server's own message below leaves out the device likewise.
    QTest::newRow("delProperty, the whole device")
        << indi::delProperty("VEK", QString(), When)
        << QByteArray("<delProperty device=\"VEK\" timestamp=\"2026-01-02T03:04:05\"/>\n");
    QTest::newRow("message") << indi::message("VEK", "[INFO] At slot 3 (RED).", When)
                             << QByteArray(
                                    "<message device=\"VEK\" timestamp=\"2026-01-02T03:04:05\" "
                                    "message=\"[INFO] At slot 3 (RED).\"/>\n");
    QTest::newRow("message, the server's own")
        << indi::message(QString(), "Closed.", When)
        << QByteArray("<message timestamp=\"2026-01-02T03:04:05\" message=\"Closed.\"/>\n");
}

void TestIndiProtocol::writers() {
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, expected);
    QCOMPARE(written, expected);
}

void TestIndiProtocol::numbers_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("number");
    QTest::addColumn<double>("value");
    // Values must have the types of their columns: a plain literal becomes a QString here, but 3
    // in place of 3.0 would be an int and not fit the double column.
    QTest::newRow("whole") << "3" << true << 3.0;
    QTest::newRow("blanks and line ends around") << "\n  3 \n" << true << 3.0;
    QTest::newRow("fraction") << "2.5" << true << 2.5;
    QTest::newRow("as printf's %f writes it") << "3.000000" << true << 3.0;
    QTest::newRow("negative") << "-1" << true << -1.0;
    QTest::newRow("exponent") << "1e3" << true << 1000.0;
    QTest::newRow("sexagesimal") << "2:30" << true << 2.5;
    // The sign covers all parts: -(1 + 30/60) is -1.5. Adding the minutes to -1 would give -0.5.
    QTest::newRow("sexagesimal, negative") << "-1:30" << true << -1.5;
    // 1 + 30/60 + 36/3600 = 1 + 0.5 + 0.01.
    QTest::newRow("sexagesimal, seconds") << "1:30:36" << true << 1.51;
    // From here on the text is refused, and the 0.0 merely fills the column; it is not compared.
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("a word") << "red" << false << 0.0;
    QTest::newRow("NaN") << "nan" << false << 0.0;
    QTest::newRow("infinity") << "inf" << false << 0.0;
    QTest::newRow("too large for a double") << "1e999" << false << 0.0;
    QTest::newRow("two numbers") << "1 2" << false << 0.0;
    QTest::newRow("hexadecimal") << "0x10" << false << 0.0;
    QTest::newRow("sexagesimal, a part missing") << "2:" << false << 0.0;
    QTest::newRow("sexagesimal, a sign inside") << "2:-30" << false << 0.0;
}

void TestIndiProtocol::numbers() {
    QFETCH(QString, text);
    QFETCH(bool, number);
    QFETCH(double, value);
    const std::optional<double> parsed = indi::parseNumber(text);
    QCOMPARE(parsed.has_value(), number);
    // The comparison above has ended the test if parsed is empty here, so it may be dereferenced.
    // The tolerance is needed because a value such as 1.51 has no exact double and may differ in
    // its last bits.
    if (number)
        QVERIFY2(std::abs(*parsed - value) < 1e-12, qPrintable(QString::number(*parsed)));
}

void TestIndiProtocol::deviceNames_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("name"); // empty: refused, with the line reported
    QTest::newRow("two words") << QStringLiteral("Dome Wheel") << "Dome Wheel";
    // 64 is the longest name accepted; the next row is one longer.
    QTest::newRow("64 characters") << QString(64, u'W') << QString(64, u'W');
    QTest::newRow("65 characters") << QString(65, u'W') << "";
    QTest::newRow("empty") << QString() << "";
    QTest::newRow("an '@', which chains devices") << QStringLiteral("wheel@dome") << "";
    // The blank is not trimmed away: the name is refused as it stands.
    QTest::newRow("a blank around it") << QStringLiteral(" Wheel") << "";
    // Split because the 'e' after \x1b is a hexadecimal digit and would be taken into the escape.
    QTest::newRow("a control character") << QStringLiteral("Wh\x1b"
                                                           "eel")
                                         << "";
}

// The name INDI clients show, and a hub chains the device by, as [indi] device= gives it; one
// that cannot be is reported, and the device keeps its own.
void TestIndiProtocol::deviceNames() {
    QFETCH(QString, line);
    QFETCH(QString, name);
    frontend::Hosting hosting;
    hosting.section = QStringLiteral("indi");
    hosting.settingsPath = QStringLiteral("dome.ini");
    // A second setting stands before device, so the name has to be found by its key and not by
    // position.
    hosting.settings = {{QStringLiteral("listen"), QStringLiteral("7625")},
                        {QStringLiteral("device"), line}};
    QStringList problems;
    const QString named = indi::deviceName(hosting, &problems);
    QCOMPARE(named, name.isEmpty() ? QString::fromLatin1(indi::DefaultDevice) : name);
    // A refusal gives exactly one problem, and an accepted name none. An empty line counts as a
    // refusal, not as a setting left out.
    QCOMPARE(problems.size(), name.isEmpty() ? 1 : 0);
    for (const QString& problem : problems)
        QVERIFY2(problem.startsWith(QStringLiteral("dome.ini: [indi] device=")),
                 qPrintable(problem));
}

VEK_TEST(TestIndiProtocol)
#include "tst_indiprotocol.moc"
