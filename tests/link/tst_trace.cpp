/*
 * Tests the traffic log: what switches it on, how bytes and quoted text are escaped, and what ends
 * up in the program's log or in a file. The two escaping tests are plain tables of input and
 * expected text. The others work on trace state shared by the whole process, so each starts from
 * what the one before left behind. Qt Test runs the slots in the order they are declared: the
 * check that tracing is off by default has to come first, and the test that opens a log file, and
 * leaves it open, comes last.
 */
#include "Pty.h"
#include "TestMain.h"
#include "link/SerialComm.h"
#include "link/Trace.h"
#include "text/Printable.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

// The traffic log that support asks for first: what went over the line, both ways, when.
class TestTrace : public QObject {
    Q_OBJECT
private slots:
    void offUnlessAskedFor();
    void loggingRulesTurnItOn();
    void escape_data();
    void escape();
    void printableText_data();
    void printableText();
    void copiedIntoTheProgramLogWithinItsBound();
    void recordsTheLineBothWays();
};

void TestTrace::offUnlessAskedFor() {
    QVERIFY(!trace::enabled());
}

// The standard switch of Qt's logging works as well as --trace.
void TestTrace::loggingRulesTurnItOn() {
    QLoggingCategory::setFilterRules(QStringLiteral("vek.serial.debug=true"));
    QVERIFY(trace::enabled());
    // Replaces the rule set above. If it stayed in force, the later checks that tracing is off
    // would fail.
    QLoggingCategory::setFilterRules(QString());
    QVERIFY(!trace::enabled());
}

void TestTrace::escape_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("command with its trailing blank") << QByteArray("WHOME ") << "WHOME ";
    QTest::newRow("line end") << QByteArray("*FILTER 1\r\n") << "*FILTER 1\\r\\n";
    QTest::newRow("tab and backslash") << QByteArray("a\tb\\") << "a\\tb\\\\";
    // The length is given because the data starts with a NUL, where a plain C string would end and
    // leave the array empty.
    QTest::newRow("control and 8-bit bytes")
        << QByteArray("\x00\x01\x7F\xB5\xFF", 5) << "\\x00\\x01\\x7f\\xb5\\xff";
    QTest::newRow("empty") << QByteArray() << "";
}

void TestTrace::escape() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QCOMPARE(trace::escape(bytes), shown);
}

// What messages quote of a file, a path or a device: nothing in it can act on the terminal.
void TestTrace::printableText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain path") << "/dev/serial/by-id/usb-FTDI_A1-if00"
                                << "/dev/serial/by-id/usb-FTDI_A1-if00";
    // µ is U+00B5 and stays as it is, whereas trace::escape shows the byte B5 as \xb5.
    QTest::newRow("letters beyond ASCII stay") << "Zelvo µ Rad Ä"
                                               << "Zelvo µ Rad Ä";
    QTest::newRow("escape sequence") << QStringLiteral("a\x1b[2Jb") << "a\\x1b[2Jb";
    QTest::newRow("line ends and a forged line") << "key\r\nvek-controller: ok"
                                                 << "key\\r\\nvek-controller: ok";
    QTest::newRow("NUL, DEL and C1") << QString::fromUcs4(U"a\0\x7f\x85", 4) << "a\\x00\\x7f\\x85";
    QTest::newRow("bidirectional override") << QString::fromUcs4(U"a\u202eb", 3) << "a\\u{202e}b";
    // Without the doubling, a backslash in the text could be taken for the start of an escape such
    // as \x1b.
    QTest::newRow("backslash doubled") << "C:\\x"
                                       << "C:\\\\x";
}

void TestTrace::printableText() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(printable(text), shown);
}

// A client's DEBUG: the lines go to the program's own log while on, and a copy that reaches its
// bound says so and ends, as a file that reached its limit would be moved aside.
void TestTrace::copiedIntoTheProgramLogWithinItsBound() {
    QStringList lines;
    // This callback and the next hold references to locals, so the copy must be off again before
    // the test returns.
    trace::setProgramLog([&lines](const QString& line) { lines.append(line); });
    int stopped = 0;
    trace::toProgramLog(true, 200, [&stopped] { ++stopped; });
    QVERIFY(trace::enabled());
    trace::sent("WGOTO3");
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].endsWith(QLatin1String(" > WGOTO3")), qPrintable(lines[0]));
    // The copy switches itself off at its bound, which ends the loop. The cap of 100 lines keeps a
    // bound that never takes effect from looping forever; the count of stops then fails.
    while (trace::toProgramLog() && lines.size() < 100)
        trace::received("1\r");
    QCOMPARE(stopped, 1);
    // The bound of 200 bytes in MB: 200 / 1048576 = 0.00019073, shown to four digits.
    QVERIFY2(lines.last().contains(QLatin1String("the traffic log stops here in this log: it "
                                                 "reached its limit of 0.0001907 MB")),
             qPrintable(lines.last()));
    const qsizetype atBound = lines.size();
    trace::sent("WHOME ");
    QCOMPARE(lines.size(), atBound);
    QVERIFY(!trace::enabled());

    trace::toProgramLog(true);
    trace::note(QStringLiteral("on again"));
    trace::toProgramLog(false);
    trace::note(QStringLiteral("off"));
    // One check for both notes: the first got through, and the second, sent after switching off,
    // added no line behind it.
    QVERIFY(lines.last().endsWith(QLatin1String(" - on again")));
    QVERIFY(!trace::enabled());
    QCOMPARE(stopped, 1);
}

// Through the real component on a pseudo-terminal: a line per write and per arrival, with a
// rising time stamp and the direction.
void TestTrace::recordsTheLineBothWays() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("serial.log"));
    QString error;
    QVERIFY2(trace::writeTo(path, &error), qPrintable(error));
    Pty pty;
    // Leads port 1 to the pseudo-terminal, so it must be set before the port is opened.
    qputenv("VEK_COM1", QFile::encodeName(pty.slavePath()));
    SerialComm comm;
    comm.setSettings(QStringLiteral("19200,N,8,1"));
    comm.setPortOpen(true);
    comm.setRThreshold(1);
    QSignalSpy received(&comm, &SerialLink::onComm);
    comm.output(QStringLiteral("WGOTO3"));
    const QByteArray reply("*\r\n\x01", 4);
    QCOMPARE(::write(pty.masterFd(), reply.constData(), reply.size()), reply.size());
    // Closing before the bytes have been read could leave the arrival out of the log.
    QTRY_VERIFY(!received.isEmpty());
    comm.setPortOpen(false);

    QFile log(path);
    QVERIFY(log.open(QIODevice::ReadOnly));
    // Line ends in the traffic are written as \r and \n in letters, so a real newline only ever
    // ends an entry.
    const QStringList lines = QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    static const QRegularExpression form(QStringLiteral("^ *([0-9]+\\.[0-9]{6}) ([<>-]) (.*)$"));
    QStringList entries;
    double last = 0;
    for (const QString& line : lines) {
        const auto match = form.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        const double stamp = match.captured(1).toDouble();
        // Equal stamps pass, as two entries can fall within the same microsecond.
        QVERIFY(stamp >= last);
        last = stamp;
        entries.append(match.captured(2) + u' ' + match.captured(3));
    }
    QCOMPARE(entries.size(), 4);
    QVERIFY2(entries[0].startsWith(QStringLiteral("- opened ") + pty.slavePath()),
             qPrintable(entries[0]));
    QCOMPARE(entries[1], QStringLiteral("> WGOTO3"));
    QCOMPARE(entries[2], QStringLiteral("< *\\r\\n\\x01"));
    QVERIFY2(entries[3].startsWith(QStringLiteral("- closed ")), qPrintable(entries[3]));
}

VEK_TEST(TestTrace)
#include "tst_trace.moc"
