/*
 * Saves, loads and purges a port and a traffic log choice through SavedConfig in a temporary
 * folder. When load returns nothing, its problem text tells a missing file, which leaves the text
 * empty, from one that is not recognised. An empty string from save or purge means success. A
 * missing file can therefore be saved to or purged without complaint, while an unrecognised one
 * has to keep its exact bytes.
 */
#include "TestMain.h"
#include "keeping/SavedConfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// What INDI clients save: the file as the program writes it reads back and is purged, and a
// file that is not the program's is reported and never overwritten nor removed.
class TestSavedConfig : public QObject {
    Q_OBJECT
private slots:
    void savedThenLoaded();
    void fileThatIsNotTheProgramsIsKept_data();
    void fileThatIsNotTheProgramsIsKept();
    void besideTheFocusOffsets();
};

void TestSavedConfig::savedThenLoaded() {
    QTemporaryDir dir;
    // The folder "state" does not exist yet, so the first save has to make it.
    const SavedConfig config(dir.filePath(QStringLiteral("state/vek-controller.config.json")));
    QString problem;
    QCOMPARE(config.load(&problem), std::nullopt);
    QVERIFY(problem.isEmpty());
    const SavedConfig::Choices choices{QStringLiteral("/dev/serial/by-id/usb-FTDI_A1-if00"), true};
    QCOMPARE(config.save(choices), QString());
    QCOMPARE(config.load(&problem), std::optional(choices));
    QVERIFY(problem.isEmpty());
    // Both fields differ from the first choices, so neither can be left over from the earlier save
    // unnoticed.
    const SavedConfig::Choices again{QStringLiteral("/dev/ttyUSB0"), false};
    QCOMPARE(config.save(again), QString());
    QCOMPARE(config.load(&problem), std::optional(again));
    QCOMPARE(config.purge(), QString());
    QCOMPARE(config.load(&problem), std::nullopt);
    QVERIFY(problem.isEmpty());
    QVERIFY(!QFile::exists(config.path()));
    // With the file already gone, purging again still counts as success.
    QCOMPARE(config.purge(), QString());
}

void TestSavedConfig::fileThatIsNotTheProgramsIsKept_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("problem"); // after the path
    const QString notOurs = QStringLiteral(" is not a saved configuration of this program (a "
                                           "port and whether the traffic log is on)");
    QTest::newRow("not JSON") << QByteArray("port=/dev/ttyUSB0") << notOurs;
    QTest::newRow("a list") << QByteArray("[\"/dev/ttyUSB0\"]") << notOurs;
    QTest::newRow("the port a number") << QByteArray("{\"port\": 1, \"debug\": false}") << notOurs;
    QTest::newRow("no debug") << QByteArray("{\"port\": \"/dev/ttyUSB0\"}") << notOurs;
    QTest::newRow("debug a word") << QByteArray("{\"port\": \"/dev/ttyUSB0\", \"debug\": \"yes\"}")
                                  << notOurs;
    // Port and debug are both right here; the extra key alone is enough for a refusal.
    QTest::newRow("a key of someone else's")
        << QByteArray("{\"port\": \"/dev/ttyUSB0\", \"debug\": false, \"baud\": 9600}") << notOurs;
    // The doubled backslash puts the JSON escape itself into the file, so the control character
    // appears only once the text is parsed.
    QTest::newRow("a control character in the port")
        << QByteArray("{\"port\": \"/dev/tty\\u001b[2J\", \"debug\": false}") << notOurs;
    // 65537 blanks, one more than allowed. They are not JSON either, yet the expected text speaks
    // of the size, so the size has to be judged before the contents.
    QTest::newRow("too large") << QByteArray(SavedConfig::MaxFileSize + 1, ' ')
                               << QStringLiteral(" is larger than a saved configuration can be "
                                                 "(65536 bytes)");
}

void TestSavedConfig::fileThatIsNotTheProgramsIsKept() {
    QFETCH(QByteArray, contents);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vek-controller.config.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size());
    // Closing flushes the bytes before load reads them, and lets the same QFile be opened again
    // for reading at the end.
    file.close();
    const SavedConfig config(path);
    QString said;
    QCOMPARE(config.load(&said), std::nullopt);
    QCOMPARE(said, path + problem);
    // These choices are valid, so the refusal comes from the file already there. Both refusals
    // repeat the text that load gave, path included.
    QCOMPARE(config.save({QStringLiteral("/dev/ttyUSB1"), false}),
             QStringLiteral("Nothing was saved: %1. It is kept as it is; mend or remove it.")
                 .arg(path + problem));
    QCOMPARE(config.purge(),
             QStringLiteral("Nothing was removed: %1. It is kept as it is; mend or remove it.")
                 .arg(path + problem));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), contents);
}

// Follows the same rule as FocusOffsets::pathFor, so both files land in one folder and only the
// ending differs: dome.ini gives dome.config.json beside dome.offsets.json.
void TestSavedConfig::besideTheFocusOffsets() {
    QCOMPARE(SavedConfig::pathFor(QStringLiteral("/home/u/.config/vek-controller/"
                                                 "vek-controller.ini"),
                                  QString()),
             QStringLiteral("/home/u/.config/vek-controller/vek-controller.config.json"));
    QCOMPARE(SavedConfig::pathFor(QStringLiteral("/etc/vek-wheeld/dome.ini"),
                                  QStringLiteral("/var/lib/vek-wheeld")),
             QStringLiteral("/var/lib/vek-wheeld/dome.config.json"));
}

VEK_TEST(TestSavedConfig)
#include "tst_savedconfig.moc"
