/*
 * Checks the handling of filter names: renaming them in the controller, sending them to the wheel
 * and reading them back, along with the wheel's identity and setup mode. A rename changes only the
 * controller's own names and menu captions; sending is a separate click that writes them as one
 * message, after a load command if the wheel's letter is known. The answers to boxes are queued
 * before the click, since the boxes open and close inside its handler. Replies are played in
 * through the link, also while a box is open, and the last tests cut a read or a send short.
 */
#include "ControllerFixture.h"
#include "TestMain.h"

#include <QSignalSpy>

class TestFilterNames : public QObject {
    Q_OBJECT
private slots:
    void wheelIdAsksOnlyWhenConnected();
    void readFilterDataNeedsConnection();
    void setupModeToggles();
    void rename_data();
    void rename();
    void renameKeepsTheDisplay();
    void sendFilterData_data();
    void sendFilterData();
    void sendFilterDataDisconnectedDoesNothing();
    void repliesAreHandledWhileABoxIsOpen();
    void nameReadEndsWithoutItsBlock_data();
    void nameReadEndsWithoutItsBlock();
    void sendFailsAloudWhenTheDeviceGoesDuringItsBox();
};

void TestFilterNames::wheelIdAsksOnlyWhenConnected() {
    ControllerFixture f;
    f.c().mnuWheelIdClick(); // disabled while disconnected
    QVERIFY(f.link.writes().isEmpty());
    f.connectNow();
    f.c().mnuWheelIdClick();
    QCOMPARE(f.link.writes(), QStringList{"WIDENT"});
}

void TestFilterNames::readFilterDataNeedsConnection() {
    ControllerFixture f;
    f.link.receive(QStringLiteral("!")); // connected in the state, menus still disabled
    f.c().mnuReadFilterDataClick();
    QVERIFY(f.link.writes().isEmpty());
    QVERIFY(f.toolkit.boxes().isEmpty());
}

void TestFilterNames::setupModeToggles() {
    ControllerFixture f;
    f.connectNow();
    f.c().mnuSetupFiltersClick();
    QVERIFY(f.s().setupMode);
    QCOMPARE(f.menu(MenuItem::SetupFilters).caption, QStringLiteral("End Filter Setup"));
    QVERIFY(f.panel().renameFiltersVisible);
    QVERIFY(f.panel().defineFiltersVisible);
    f.c().mnuSetupFiltersClick();
    QVERIFY(!f.s().setupMode);
    QCOMPARE(f.menu(MenuItem::SetupFilters).caption, QStringLiteral("Setup Filters"));
    QVERIFY(!f.panel().renameFiltersVisible);
    QVERIFY(!f.panel().defineFiltersVisible);
}

// Two marks in these rows steer rename(): a filter of 0 means that the number is refused and no
// name is asked for, and an empty stored text with a filter above 0 means that the name is
// refused. An accepted name is put in capitals, then cut to eight characters or filled with blanks
// to eight, so infrared12 becomes INFRARED and blue gets four blanks.
void TestFilterNames::rename_data() {
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("name"); // no second box when the number is refused
    QTest::addColumn<int>("filter");
    QTest::addColumn<QString>("stored");
    // Only the first character of the number counts, so 1abc is filter 1, while a blank before the
    // 1 is refused below.
    QTest::newRow("digit and more") << "1abc"
                                    << "red" << 1 << "RED     ";
    QTest::newRow("four small letters") << "2"
                                        << "blue" << 2 << "BLUE    ";
    QTest::newRow("exactly eight") << "3"
                                   << " uv pass" << 3 << " UV PASS";
    QTest::newRow("ten cut to eight") << "4"
                                      << "infrared12" << 4 << "INFRARED";
    QTest::newRow("empty name") << "5"
                                << "" << 5 << "        ";
    // Full Unicode capitals would turn ß into SS and lengthen the word; ß is kept, so the six
    // letters get two blanks.
    QTest::newRow("sharp s keeps eight") << "5"
                                         << "straße" << 5 << "STRAßE  ";
    QTest::newRow("micro sign kept: its capital is beyond the wheel's characters")
        << "1" << QStringLiteral("5\u00B5m") << 1 << QStringLiteral("5\u00B5M     ");
    // The capital of this letter is U+0178, beyond one byte, whereas that of é below is U+00C9 and
    // is used.
    QTest::newRow("y with diaeresis kept")
        << "2" << QStringLiteral("\u00FFb") << 2 << QStringLiteral("\u00FFB      ");
    QTest::newRow("e acute capitalised")
        << "3" << QStringLiteral("caf\u00E9") << 3 << QStringLiteral("CAF\u00C9    ");
    // No stored name: refused, as every other way of naming a filter refuses it.
    QTest::newRow("a letter beyond the wheel's characters")
        << "4" << QStringLiteral("sun sp \U0001F31Ex") << 4 << QString();
    QTest::newRow("a line end, which would end the data message")
        << "1" << QStringLiteral("red\r\nWGOTO3") << 1 << QString();
    QTest::newRow("a tab") << "2" << QStringLiteral("r\tg") << 2 << QString();
    QTest::newRow("blank before digit") << " 1" << QString() << 0 << QString();
    QTest::newRow("zero") << "0" << QString() << 0 << QString();
    QTest::newRow("six") << "6" << QString() << 0 << QString();
    QTest::newRow("cancel") << "" << QString() << 0 << QString();
}

void TestFilterNames::rename() {
    QFETCH(QString, number);
    QFETCH(QString, name);
    QFETCH(int, filter);
    QFETCH(QString, stored);
    ControllerFixture f;
    f.connectNow();
    f.toolkit.answerInput(number);
    // A name is queued only if the second box will open, as an answer left over would fail the
    // allAnswersUsed check.
    if (filter > 0)
        f.toolkit.answerInput(name);
    const auto before = f.s().filterNames;
    f.c().cmdRenameFiltersClick();
    QVERIFY(f.toolkit.allAnswersUsed());
    const auto& boxes = f.toolkit.boxes();
    QCOMPARE(boxes.first().prompt, QStringLiteral("Which filter number to rename?"));
    QCOMPARE(boxes.first().title, QStringLiteral("Rename Filter"));
    if (filter == 0) {
        QCOMPARE(boxes.last().prompt, QStringLiteral("Invalid Filter Number"));
        QCOMPARE(f.s().filterNames, before);
        return;
    }
    if (stored.isEmpty()) {
        QVERIFY2(boxes.last().prompt.startsWith(QStringLiteral("Invalid Filter Name\r\r'")),
                 qPrintable(boxes.last().prompt));
        QCOMPARE(f.s().filterNames, before);
        QVERIFY(f.link.writes().isEmpty());
        return;
    }
    QCOMPARE(boxes.last().prompt, QStringLiteral("New Filter Name?"));
    QCOMPARE(boxes.last().title, QStringLiteral("Enter Filter Name"));
    QCOMPARE(f.s().filterNames[filter - 1].toUcs4().size(), 8);
    QCOMPARE(f.s().filterNames[filter - 1], stored);
    QCOMPARE(f.menu(filterMenuItem(filter)).caption,
             QString::number(filter) + "=" + f.s().filterNames[filter - 1]);
    QVERIFY(f.link.writes().isEmpty());
}

// Filter 2 is the one on display, so its old name stays there while the menu takes the new one at
// once.
void TestFilterNames::renameKeepsTheDisplay() {
    ControllerFixture f;
    f.connectAt(2);
    const QString shown = f.panel().displayText;
    f.toolkit.answerInput("2");
    f.toolkit.answerInput("green");
    f.c().cmdRenameFiltersClick();
    QCOMPARE(f.panel().displayText, shown);
    QCOMPARE(f.menu(MenuItem::Filter2).caption, QStringLiteral("2=GREEN   "));
}

void TestFilterNames::sendFilterData_data() {
    QTest::addColumn<QString>("identity"); // the answer to the identity request, if any
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("writes");
    // A star, then five names of eight characters without separators, then the line end: 1 + 40 =
    // 41 characters, the length sendData keeps, and two more.
    const QString message = "*FILTER 1FILTER 2FILTER 3FILTER 4FILTER 5\r\n";
    QTest::newRow("unknown wheel, yes") << "" << 6 << QStringList{message, "WHOME "};
    QTest::newRow("unknown wheel, no") << "" << 7 << QStringList{message};
    QTest::newRow("wheel C, yes") << "C" << 6 << QStringList{"WLOADC", message, "WHOME "};
    QTest::newRow("wheel C, no") << "C" << 7 << QStringList{"WLOADC", message};
}

void TestFilterNames::sendFilterData() {
    QFETCH(QString, identity);
    QFETCH(int, answer);
    QFETCH(QStringList, writes);
    ControllerFixture f;
    f.connectNow();
    if (!identity.isEmpty()) {
        f.c().mnuWheelIdClick();
        f.link.receive(identity);
        f.link.takeWrites();
    }
    bool watchdogDuringBoxes = true;
    const auto checkWatchdog = [&] { watchdogDuringBoxes &= f.c().tmrCheckLink().isActive(); };
    f.toolkit.whileNextBoxOpen(checkWatchdog);
    f.toolkit.whileNextBoxOpen(checkWatchdog);
    // One answer serves the whole click: it settles the question about homing, and with no the
    // names are still sent, only WHOME is left out.
    f.toolkit.answerYesNo(answer);
    f.c().cmdDefineFiltersClick();
    QVERIFY(f.toolkit.allAnswersUsed());
    QVERIFY(!watchdogDuringBoxes);
    QCOMPARE(f.toolkit.prompts(),
             (QStringList{"O.K. to SEND?", "Ready to HOME?  (DATA OK message should disappear.)"}));
    QCOMPARE(f.link.writes(), writes);
    QCOMPARE(f.s().sendData.size(), 41);
    QVERIFY(f.c().tmrCheckLink().isActive());
}

void TestFilterNames::sendFilterDataDisconnectedDoesNothing() {
    ControllerFixture f;
    f.c().cmdDefineFiltersClick();
    QVERIFY(f.toolkit.boxes().isEmpty());
    QVERIFY(f.link.writes().isEmpty());
}

// A box holds only the handler that opened it: replies arriving meanwhile are handled.
void TestFilterNames::repliesAreHandledWhileABoxIsOpen() {
    ControllerFixture f;
    f.connectNow();
    f.c().mnuWheelIdClick();
    f.link.takeWrites();
    // The identity is asked for but not answered until the first box is open, so the letter must
    // be looked up after that box closes, not when the click begins.
    f.toolkit.whileNextBoxOpen([&] { f.link.receive(QStringLiteral("D")); });
    f.toolkit.answerYesNo(Toolkit::AnswerNo);
    f.c().cmdDefineFiltersClick();
    QCOMPARE(f.s().wheelId, QStringLiteral("D"));
    // The load command follows the identity learnt while the first box was open.
    QCOMPARE(f.link.writes().first(), QStringLiteral("WLOADD"));
}

// How a name read is brought to its end: InTime leaves it alone until its limit has run out, and
// the others each do one thing to it while it waits.
enum class ReadEnd { InTime, Disconnect, Connect, PortChange, DeviceGone };

// The reasons quote the limit that the test sets, 50 ms as 0.05 s, so the two must change
// together. A reply that is no full block is quoted too: the short one holds 12 characters, where
// five names of eight take 40.
void TestFilterNames::nameReadEndsWithoutItsBlock_data() {
    QTest::addColumn<QString>("came"); // while the read waited
    QTest::addColumn<ReadEnd>("end");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("display"); // afterwards, with the position report "3"
    QTest::newRow("an error reply")
        << "ER01" << ReadEnd::InTime << "The wheel refused to send its filter names: \"ER01\"."
        << "F I L T E R   3 ";
    QTest::newRow("a short block, which is no names")
        << "CLEAR   RED " << ReadEnd::InTime
        << "The wheel did not send its filter names within 0.05 s; instead it sent "
           "\"CLEAR   RED \"."
        << "F I L T E R   3 ";
    QTest::newRow("nothing") << "" << ReadEnd::InTime
                             << "The wheel did not send its filter names within 0.05 s."
                             << "F I L T E R   3 ";
    QTest::newRow("disconnected meanwhile")
        << "" << ReadEnd::Disconnect << "Disconnecting ended the name read."
        << "F I L T E R   3 ";
    QTest::newRow("the connect steps run again meanwhile")
        << "" << ReadEnd::Connect << "Connecting again ended the name read."
        << "F I L T E R   3 ";
    QTest::newRow("another port chosen meanwhile")
        << "" << ReadEnd::PortChange << "Choosing another port ended the name read."
        << "F I L T E R   3 ";
    QTest::newRow("the device gone meanwhile")
        << "" << ReadEnd::DeviceGone
        << "The device went away before the wheel sent its filter names."
        << "F I L T E R   3 ";
}

// A read without its block ends: the next reply, here the answer to a position poll, is a
// reply again, not part of a name block that never comes.
void TestFilterNames::nameReadEndsWithoutItsBlock() {
    QFETCH(QString, came);
    QFETCH(ReadEnd, end);
    QFETCH(QString, reason);
    QFETCH(QString, display);
    ControllerFixture f;
    f.c().setNameReadLimit(std::chrono::milliseconds(50));
    f.connectNow();
    // Set before the read starts, as a spy counts only signals sent after it was made.
    QSignalSpy failed(&f.c(), &Controller::nameReadFailed);
    f.c().mnuReadFilterDataClick();
    if (!came.isEmpty())
        f.link.receive(came);
    // No reply in these rows ends the read at once, not even ER01, whose refusal is reported
    // later.
    QVERIFY(f.s().readingFilterData);
    if (end == ReadEnd::Disconnect)
        f.c().cmdConnectClick();
    else if (end == ReadEnd::Connect)
        f.c().connectSteps();
    else if (end == ReadEnd::PortChange)
        f.c().choosePort(1);
    else if (end == ReadEnd::DeviceGone)
        f.link.loseDevice();
    // The wait runs the event loop, without which the read's limit could not run out.
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), reason);
    QVERIFY(!f.s().readingFilterData);
    if (came.startsWith(u"ER"))
        QCOMPARE(f.toolkit.beeps(), 1);
    if (end == ReadEnd::DeviceGone)
        f.link.restoreDevice();
    // The poll and its reply show that the read is over: a 3 taken for part of a name block would
    // leave the display without filter 3's name.
    f.c().tmrGetFilterTimer();
    f.link.receive(QStringLiteral("3"));
    QCOMPARE(f.panel().displayText, display);
    // No partial block may reach the stored names, so the first still has its starting value.
    QCOMPARE(f.s().filterNames[0], QStringLiteral("FILTER 1"));
}

// The device went while "O.K. to SEND?" waited: the user is told that the names did not go,
// once, and the display does not flash for a home move that was never sent.
void TestFilterNames::sendFailsAloudWhenTheDeviceGoesDuringItsBox() {
    ControllerFixture f;
    f.connectNow();
    f.c().mnuWheelIdClick();
    f.link.receive(QStringLiteral("A"));
    f.link.takeWrites();
    // The loss comes inside the click, after the controller has begun the send, and the tick's
    // silent failure must not use up the one report due to the user.
    f.toolkit.whileNextBoxOpen([&] {
        f.link.loseDevice();
        f.c().tmrGetFilterTimer(); // a tick's write fails unsaid
    });
    f.toolkit.answerYesNo(Toolkit::AnswerYes);
    f.c().cmdDefineFiltersClick();
    QVERIFY(f.toolkit.allAnswersUsed());
    const QList<ScriptedToolkit::Box> errors = [&] {
        QList<ScriptedToolkit::Box> found;
        for (const ScriptedToolkit::Box& box : f.toolkit.boxes())
            if (box.kind == ScriptedToolkit::Kind::Error)
                found.append(box);
        return found;
    }();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().prompt.contains(QStringLiteral("8018")),
             qPrintable(errors.first().prompt));
    QVERIFY(f.link.writes().isEmpty());
    QVERIFY(!f.c().tmrFlash().isActive());
    QVERIFY(!f.panel().busyPointer);
}

VEK_TEST(TestFilterNames)
#include "tst_filternames.moc"
