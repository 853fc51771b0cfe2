/*
 * Answers the port question with one scripted text and checks where the controller and the link
 * end up. The link can refuse a port when it is set or only when it is opened. Error 8002 brings a
 * message and a return to the previous port, while 8005 leaves the port closed with no message.
 * Refusals and answers have to be scripted before the click, because the whole exchange runs
 * inside it.
 */
#include "ControllerFixture.h"
#include "TestMain.h"

class TestPortSelection : public QObject {
    Q_OBJECT
private slots:
    void outcomes_data();
    void outcomes();
    void previousPortRejectedToo();
    void selectingWhileConnectedKeepsTheConnection();
};

namespace {
// Where a refusal comes shows in the link's port afterwards: after 8005 at setting it is still 1,
// after 8005 at opening it is already 4.
enum Failure { None, InvalidAtSet, InvalidAtOpen, OtherAtSet, OtherAtOpen };

// The "Invalid Port: COM n" line that each box begins with.
QStringList firstLines(const QStringList& prompts) {
    // Keeps what stands before the first carriage return, so "Invalid Port: COM 9\r\rport refused"
    // gives "Invalid Port: COM 9".
    QStringList lines;
    for (const QString& prompt : prompts)
        lines.append(prompt.section(u'\r', 0, 0));
    return lines;
}
} // namespace

void TestPortSelection::outcomes_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("failure"); // how port 9 or 4 is refused
    QTest::addColumn<int>("number");  // CommPortNumber afterwards
    QTest::addColumn<int>("commPort");
    QTest::addColumn<bool>("open");
    QTest::addColumn<int>("opens"); // openings after start-up
    QTest::addColumn<QStringList>("messages");
    // This row and the next four are turned down before the link is touched: port 1 stays open and
    // is not opened again.
    QTest::newRow("cancel") << "" << int(None) << 1 << 1 << true << 0 << QStringList{};
    QTest::newRow("blanks only") << "   " << int(None) << 1 << 1 << true << 0 << QStringList{};
    QTest::newRow("not a number") << "two" << int(None) << 1 << 1 << true << 0 << QStringList{};
    QTest::newRow("fraction") << "2.5" << int(None) << 1 << 1 << true << 0 << QStringList{};
    QTest::newRow("above 32767") << "32768" << int(None) << 1 << 1 << true << 0 << QStringList{};
    QTest::newRow("blanks around") << "  3 " << int(None) << 3 << 3 << true << 1 << QStringList{};
    // Choosing the port already in use still closes and reopens it, hence one opening.
    QTest::newRow("same port") << "1" << int(None) << 1 << 1 << true << 1 << QStringList{};
    QTest::newRow("largest") << "32767" << int(None) << 32767 << 32767 << true << 1
                             << QStringList{};
    QTest::newRow("no such port") << "9" << int(InvalidAtSet) << 1 << 1 << true << 1
                                  << QStringList{"Invalid Port: COM 9"};
    // The one opening is the return to port 1; a refused opening does not count.
    QTest::newRow("refused when opened")
        << "9" << int(InvalidAtOpen) << 1 << 1 << true << 1 << QStringList{"Invalid Port: COM 9"};
    // The sign takes the place of the blank that stands before 0 and 9. Negative numbers and zero
    // pass the check of the answer and are left to the link to refuse, unlike 32768.
    QTest::newRow("negative") << "-2" << int(InvalidAtSet) << 1 << 1 << true << 1
                              << QStringList{"Invalid Port: COM-2"};
    QTest::newRow("zero") << "0" << int(InvalidAtSet) << 1 << 1 << true << 1
                          << QStringList{"Invalid Port: COM 0"};
    // There is no way back here: the controller keeps the number 4 although the link still has
    // port 1, closed.
    QTest::newRow("other error setting")
        << "4" << int(OtherAtSet) << 4 << 1 << false << 0 << QStringList{};
    QTest::newRow("other error opening")
        << "4" << int(OtherAtOpen) << 4 << 4 << false << 0 << QStringList{};
}

void TestPortSelection::outcomes() {
    QFETCH(QString, answer);
    QFETCH(int, failure);
    QFETCH(int, number);
    QFETCH(int, commPort);
    QFETCH(bool, open);
    QFETCH(int, opens);
    QFETCH(QStringList, messages);
    ControllerFixture f;
    // Text that is not a number gives 0 here, which does no harm as those rows script no refusal.
    const int port = answer.trimmed().toInt();
    if (failure == InvalidAtSet)
        f.link.failPort(port, 8002);
    else if (failure == InvalidAtOpen)
        f.link.failOpenOnly(port, 8002);
    else if (failure == OtherAtSet)
        f.link.failPort(port, 8005);
    else if (failure == OtherAtOpen)
        f.link.failOpenOnly(port, 8005);
    const int opensBefore = f.link.openCount();
    f.toolkit.answerInput(answer);
    f.c().mnuSelectCommPortClick();
    const auto& input = f.toolkit.boxes().first();
    QCOMPARE(input.prompt, QStringLiteral("Enter the Communications Port number"));
    QCOMPARE(input.title, QStringLiteral("Communications Port"));
    // The first prompt is the input box itself; what follows are the messages, an empty list when
    // there are none.
    QCOMPARE(firstLines(f.toolkit.prompts().mid(1)), messages);
    for (const QString& message : f.toolkit.prompts().mid(1))
        QVERIFY2(message.endsWith(QStringLiteral("\r\rport refused")) ||
                     message.endsWith(QStringLiteral("\r\ropen refused")),
                 qPrintable(message)); // the component's own words follow the first line
    QCOMPARE(f.s().commPortNumber, number);
    // Holds the port in use before the choice, so it is 1 even after a successful change to 3.
    QCOMPARE(f.s().oldCommPort, 1);
    QCOMPARE(f.link.commPort(), commPort);
    QCOMPARE(f.link.portOpen(), open);
    QCOMPARE(f.link.openCount() - opensBefore, opens);
    QVERIFY(f.link.writes().isEmpty());
}

// The way back is refused as well: the message comes once more, the port stays closed and
// the operation ends instead of trying again and again.
void TestPortSelection::previousPortRejectedToo() {
    ControllerFixture f;
    f.link.failPort(9, 8002);
    // Set after the fixture has opened port 1, so it affects only the reopening.
    f.link.failOpenOnly(1, 8002);
    f.toolkit.answerInput("9");
    f.c().mnuSelectCommPortClick();
    QCOMPARE(firstLines(f.toolkit.prompts().mid(1)),
             (QStringList{"Invalid Port: COM 9", "Invalid Port: COM 1"}));
    QVERIFY(!f.link.portOpen());
    // The number has gone back to 1 even though that port could not be opened.
    QCOMPARE(f.s().commPortNumber, 1);
}

// The port changes under a live connection: the connected flag and the watchdog timer stay on, and
// the change itself writes nothing to the link.
void TestPortSelection::selectingWhileConnectedKeepsTheConnection() {
    ControllerFixture f;
    f.connectNow();
    f.toolkit.answerInput("2");
    f.c().mnuSelectCommPortClick();
    QVERIFY(f.s().connected);
    QVERIFY(f.c().tmrCheckLink().isActive());
    QVERIFY(f.link.writes().isEmpty());
    QCOMPARE(f.link.commPort(), 2);
}

VEK_TEST(TestPortSelection)
#include "tst_portselection.moc"
