/*
 * Pins the exact bytes of the commands and of the name message, and how replies are classified,
 * split and decoded. Inside the program the text is a QString, and toWire and fromWire convert it
 * at the edge, so expected values are byte arrays wherever the line itself matters. Each test
 * reads its own table, apart from the last, which sends all 256 byte values through both
 * conversions. The test object holds no state, so the rows do not depend on one another.
 */
#include "TestMain.h"
#include "link/Protocol.h"

#include <QTest>

using namespace protocol;
// Lets the enum be a column type for addColumn and QFETCH. The macro has to stand outside any
// namespace, hence the qualified name.
Q_DECLARE_METATYPE(protocol::ReplyKind)

class TestProtocol : public QObject {
    Q_OBJECT
private slots:
    void commands_data();
    void commands();
    void loadCommandNeedsAKnownIdentity_data();
    void loadCommandNeedsAKnownIdentity();
    void replies_data();
    void replies();
    void errorCodes_data();
    void errorCodes();
    void nameBlockSplit_data();
    void nameBlockSplit();
    void nameLoadMessage_data();
    void nameLoadMessage();
    void bytesMapOneToOne();
};

void TestProtocol::commands_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("wire");
    // A cell must have exactly the type of its column, so the command constants are converted to
    // QString here.
    QTest::newRow("serial mode") << QString(cmdSerialMode) << QByteArray("WSMODE");
    QTest::newRow("exit serial mode") << QString(cmdExitSerialMode) << QByteArray("WEXITS");
    // Five letters and a blank: without the blank the command would fall short of the six
    // characters that each command has.
    QTest::newRow("home, trailing blank") << QString(cmdHome) << QByteArray("WHOME ");
    QTest::newRow("identify") << QString(cmdIdentify) << QByteArray("WIDENT");
    QTest::newRow("read, trailing blank") << QString(cmdReadNames) << QByteArray("WREAD ");
    QTest::newRow("query filter") << QString(cmdQueryFilter) << QByteArray("WFILTR");
    for (int n = 1; n <= 5; ++n)
        QTest::addRow("goto %d", n)
            << gotoCommand(n) << QByteArray("WGOTO") + QByteArray::number(n);
    // The optional is dereferenced straight away, so this list may hold only letters that
    // loadCommand accepts.
    for (const char* id : {"A", "B", "C", "D", "E"})
        QTest::addRow("load %s", id) << *loadCommand(id) << QByteArray("WLOAD") + id;
}

// Six characters, one byte each, starting with W, no line end.
void TestProtocol::commands() {
    QFETCH(QString, command);
    QFETCH(QByteArray, wire);
    QCOMPARE(toWire(command), wire);
    // The comparison above made both sides equal, so checking the expected bytes checks the
    // command as well.
    QCOMPARE(wire.size(), 6);
    QVERIFY(!wire.contains('\r') && !wire.contains('\n'));
}

// Only a single capital from A to E gives a load command; each row breaks that in one way.
void TestProtocol::loadCommandNeedsAKnownIdentity_data() {
    QTest::addColumn<QString>("wheelId");
    QTest::newRow("not yet known") << "?";
    QTest::newRow("lower case") << "c";
    QTest::newRow("beyond E") << "F";
    QTest::newRow("empty") << "";
    QTest::newRow("two letters") << "AB";
}

void TestProtocol::loadCommandNeedsAKnownIdentity() {
    QFETCH(QString, wheelId);
    QVERIFY(!loadCommand(wheelId).has_value());
}

void TestProtocol::replies_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<ReplyKind>("kind");
    QTest::newRow("move done") << "*" << ReplyKind::MoveDone;
    // The start of the text decides the kind, so a line end after it changes nothing.
    QTest::newRow("move done with more") << "*\r\n" << ReplyKind::MoveDone;
    QTest::newRow("command done") << "!" << ReplyKind::CommandDone;
    for (const char* digit : {"1", "2", "3", "4", "5"})
        QTest::addRow("position %s", digit) << digit << ReplyKind::Position;
    // Slots run from 1 to 5, so the digits on either side are no positions.
    QTest::newRow("digit 0") << "0" << ReplyKind::Other;
    QTest::newRow("digit 6") << "6" << ReplyKind::Other;
    for (const char* id : {"A", "B", "C", "D"})
        QTest::addRow("identity %s", id) << id << ReplyKind::Identity;
    // E is listed apart because errors and EN start with it too. It is an identity unless a
    // capital R or N follows, so "Er" still counts as one.
    QTest::newRow("E alone") << "E" << ReplyKind::Identity;
    QTest::newRow("E then other") << "EX" << ReplyKind::Identity;
    QTest::newRow("E then lower r") << "Er" << ReplyKind::Identity;
    QTest::newRow("ER") << "ER" << ReplyKind::Error;
    QTest::newRow("ER and code") << "ER12" << ReplyKind::Error;
    QTest::newRow("EN") << "EN" << ReplyKind::NoIdentity;
    QTest::newRow("EN and more") << "ENxx" << ReplyKind::NoIdentity;
    QTest::newRow("lower a") << "a" << ReplyKind::Other;
    QTest::newRow("lower e") << "e" << ReplyKind::Other;
    QTest::newRow("F") << "F" << ReplyKind::Other;
    // Leading blanks are not skipped, so the 1 behind this one is not seen.
    QTest::newRow("blank first") << " 1" << ReplyKind::Other;
    QTest::newRow("empty") << "" << ReplyKind::Other;
}

void TestProtocol::replies() {
    QFETCH(QString, reply);
    QFETCH(ReplyKind, kind);
    QCOMPARE(classifyReply(reply), kind);
}

void TestProtocol::errorCodes_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("code");
    QTest::newRow("none") << "ER"
                          << "";
    QTest::newRow("one") << "ER1"
                         << "1";
    QTest::newRow("two") << "ER12"
                         << "12";
    // The code is at most the two characters after ER, so "ER123" gives "12".
    QTest::newRow("three, the third dropped") << "ER123"
                                              << "12";
}

void TestProtocol::errorCodes() {
    QFETCH(QString, reply);
    QFETCH(QString, code);
    QCOMPARE(errorCode(reply), code);
}

void TestProtocol::nameBlockSplit_data() {
    QTest::addColumn<QString>("block");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("0") << "" << QStringList{"", "", "", "", ""};
    // Eight characters go to the first name and the remaining four to the second, neither trimmed
    // nor padded. There are five names even when the text runs out.
    QTest::newRow("12") << "ONE     TWO " << QStringList{"ONE     ", "TWO ", "", "", ""};
    QTest::newRow("40") << "AAAAAAAABBBBBBBBCCCCCCCCDDDDDDDDEEEEEEEE"
                        << QStringList{"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD", "EEEEEEEE"};
    // Five names of eight use up 40 characters, and the last five are dropped.
    QTest::newRow("45") << "AAAAAAAABBBBBBBBCCCCCCCCDDDDDDDDEEEEEEEE12345"
                        << QStringList{"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD", "EEEEEEEE"};
}

void TestProtocol::nameBlockSplit() {
    QFETCH(QString, block);
    QFETCH(QStringList, names);
    const FilterNames split = splitNameBlock(block);
    QCOMPARE(QStringList(split.begin(), split.end()), names);
}

void TestProtocol::nameLoadMessage_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QByteArray>("wire");
    // One asterisk, five names of eight and a line end: 1 + 40 + 2 = 43 bytes.
    QTest::newRow("defaults") << QStringList{"FILTER 1", "FILTER 2", "FILTER 3", "FILTER 4",
                                             "FILTER 5"}
                              << QByteArray("*FILTER 1FILTER 2FILTER 3FILTER 4FILTER 5\r\n");
    // A character that fits in one byte keeps its value, as É becomes C9. The alpha and the
    // snowman do not fit and become question marks, so each name still fills eight bytes.
    QTest::newRow("outside one byte")
        << QStringList{"H\u03B1      ", "CAFÉ    ", "        ", "NEAR-IR ", "\u2603SNOW   "}
        << QByteArray("*H?      CAF\xC9            NEAR-IR "
                      "?SNOW   \r\n");
    // Two UTF-16 units, one character: one byte, so the message keeps its 43 bytes.
    QTest::newRow("character beyond 16 bits")
        << QStringList{"SUN SP \U0001F31E", "FILTER 2", "FILTER 3", "FILTER 4", "FILTER 5"}
        << QByteArray("*SUN SP ?FILTER 2FILTER 3FILTER 4FILTER 5\r\n");
}

void TestProtocol::nameLoadMessage() {
    QFETCH(QStringList, names);
    QFETCH(QByteArray, wire);
    FilterNames held;
    // std::copy does not check the room in its target, so a row must not give more names than the
    // five that FilterNames holds.
    std::copy(names.begin(), names.end(), held.begin());
    // The data is the message without its two line end characters. The namespace is spelled out
    // because this test method has the same name and would hide the function.
    QCOMPARE(nameLoadData(held), protocol::nameLoadMessage(held).chopped(2));
    QCOMPARE(toWire(protocol::nameLoadMessage(held)), wire);
    QCOMPARE(wire.size(), 43);
}

void TestProtocol::bytesMapOneToOne() {
    QByteArray all;
    // An int counter, because an eight-bit one could never reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = fromWire(all);
    // One character for each byte, NUL included. Decoding as UTF-8 would fail here, since bytes
    // from 80 hex up do not stand alone in it.
    QCOMPARE(text.size(), 256);
    QCOMPARE(toWire(text), all);
}

VEK_TEST(TestProtocol)
#include "tst_protocol.moc"
