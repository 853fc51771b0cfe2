/*
 * Checks FocusOffsets against real files in a fresh temporary folder. The tests that store sets of
 * five offsets then look at the bytes on disk or read them back through a second FocusOffsets
 * object, so a value held only in memory cannot pass for one that was written. A second program is
 * played by a second object on the same path. Qt Test calls init() before each test function and
 * data row, and path(), onDisk() and put() rely on the folder it makes.
 */
#include "TestMain.h"
#include "keeping/FocusOffsets.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>

// The focus offsets file as it stands on disk: written whole or not at all, a file that is
// not the program's own reported and left as it is, two programs with one file.
class TestFocusOffsets : public QObject {
    Q_OBJECT
private slots:
    void init();
    // Qt Test runs a _data function first, then the function of the same name once for each row,
    // so the two names have to change together.
    void placeOfTheFile_data();
    void placeOfTheFile();
    void keptPerWheel();
    void aFailedWriteLeavesTheFileAsItWas();
    void anUnreadableFileIsReportedAndKept_data();
    void anUnreadableFileIsReportedAndKept();
    void twoProgramsKeepEachOthersChanges();
    void valuesOutOfRangeChangeNothing_data();
    void valuesOutOfRangeChangeNothing();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("dome.offsets.json")); }
    QByteArray onDisk() const;
    void put(const QByteArray& bytes) const;

    // Replaced by init(); dropping the old folder deletes its files, so no row finds what an
    // earlier one stored.
    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace {

using Set = FocusOffsets::Set;

// The file size limit fails a write part way through, as a full disk does.
struct FileSizeLimit {
    rlimit before{};
    explicit FileSizeLimit(rlim_t bytes) {
        // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
        // ignored, the write fails with an error that the code under test can report.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &before);
        rlimit limit = before;
        // Only the soft limit goes down: an ordinary process may raise it again up to the hard
        // limit, but could not restore a lowered hard limit.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &before); }
};

} // namespace

void TestFocusOffsets::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// The "(none)" marker keeps a missing file apart from an empty one when two states are compared.
QByteArray TestFocusOffsets::onDisk() const {
    QFile file(path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

// The file is closed as this returns, so the bytes are on disk before a FocusOffsets is made on
// them.
void TestFocusOffsets::put(const QByteArray& bytes) const {
    QFile file(path());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The file takes the base name of the settings file, and the state directory where one is given:
// dome.ini with /var/lib/vek-wheeld gives /var/lib/vek-wheeld/dome.offsets.json. An empty state
// means the folder of the settings.
void TestFocusOffsets::placeOfTheFile_data() {
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("kept");
    QTest::newRow("the panel, beside its settings")
        << "/home/u/.config/vek-controller/vek-controller.ini"
        << ""
        << "/home/u/.config/vek-controller/vek-controller.offsets.json";
    QTest::newRow("a service without a state directory") << "/srv/wheels/dome.ini"
                                                         << ""
                                                         << "/srv/wheels/dome.offsets.json";
    QTest::newRow("a service under systemd") << "/etc/vek-wheeld/dome.ini"
                                             << "/var/lib/vek-wheeld"
                                             << "/var/lib/vek-wheeld/dome.offsets.json";
}

void TestFocusOffsets::placeOfTheFile() {
    QFETCH(QString, settings);
    QFETCH(QString, state);
    QFETCH(QString, kept);
    QCOMPARE(FocusOffsets::pathFor(settings, state), kept);
}

// Each filter set keeps its own; another program reading the file sees them, and the folder
// is made where it is missing.
void TestFocusOffsets::keptPerWheel() {
    const QString deeper = m_dir->filePath(QStringLiteral("new/dome.offsets.json"));
    FocusOffsets offsets(deeper);
    QVERIFY(offsets.problem().isEmpty());
    QCOMPARE(offsets.of(QStringLiteral("B")), Set{});
    // 100000 and -100000 are the outermost values accepted; valuesOutOfRangeChangeNothing tries
    // one step beyond each.
    QVERIFY(offsets.store(QStringLiteral("B"), {10, -20, 0, 100000, -100000}).ok());
    QVERIFY(offsets.store(QStringLiteral("E"), {1, 2, 3, 4, 5}).ok());
    FocusOffsets reader(deeper);
    QCOMPARE(reader.of(QStringLiteral("B")), (Set{10, -20, 0, 100000, -100000}));
    QCOMPARE(reader.of(QStringLiteral("E")), (Set{1, 2, 3, 4, 5}));
    QCOMPARE(reader.of(QStringLiteral("A")), Set{});
    QCOMPARE(QDir(m_dir->filePath(QStringLiteral("new"))).entryList(QDir::Files),
             QStringList{"dome.offsets.json"});
}

void TestFocusOffsets::aFailedWriteLeavesTheFileAsItWas() {
    FocusOffsets offsets(path());
    QVERIFY(offsets.store(QStringLiteral("A"), {1, 2, 3, 4, 5}).ok());
    const QByteArray before = onDisk();
    FocusOffsets::Change change;
    {
        // Half of what the first store wrote: were that 60 bytes, the limit would be 30, too
        // little for the longer numbers of the second store. The limit holds for the whole
        // process, so the block ends before the checks, which may write test output.
        const FileSizeLimit limit(rlim_t(before.size() / 2));
        change = offsets.store(QStringLiteral("A"), {11, 22, 33, 44, 55});
    }
    QCOMPARE(change.outcome, FocusOffsets::Outcome::Failed);
    QVERIFY2(change.text.contains(QStringLiteral("cannot be written")), qPrintable(change.text));
    QCOMPARE(onDisk(), before);
    QCOMPARE(FocusOffsets(path()).of(QStringLiteral("A")), (Set{1, 2, 3, 4, 5}));
    // A second name here would be a partly written file left behind by the failed store.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"dome.offsets.json"});
}

void TestFocusOffsets::anUnreadableFileIsReportedAndKept_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("not JSON") << QByteArray("A=1,2,3,4,5\n");
    QTest::newRow("cut short") << QByteArray("{\"wheels\": {\"A\": [1, 2, 3");
    QTest::newRow("no wheels") << QByteArray("{\"A\": [1, 2, 3, 4, 5]}");
    QTest::newRow("four offsets") << QByteArray("{\"wheels\": {\"A\": [1, 2, 3, 4]}}");
    QTest::newRow("a wheel F") << QByteArray("{\"wheels\": {\"F\": [1, 2, 3, 4, 5]}}");
    QTest::newRow("out of range") << QByteArray("{\"wheels\": {\"A\": [1, 2, 3, 4, 100001]}}");
    QTest::newRow("a fraction") << QByteArray("{\"wheels\": {\"A\": [1, 2, 3.5, 4, 5]}}");
    QTest::newRow("a text") << QByteArray("{\"wheels\": {\"A\": [1, 2, \"3\", 4, 5]}}");
    // Blanks after the closing brace are still valid JSON, so only the size, 14 bytes over
    // MaxFileSize, can get this row refused.
    QTest::newRow("larger than any offsets file")
        << QByteArray("{\"wheels\": {}}") + QByteArray(FocusOffsets::MaxFileSize, ' ');
}

void TestFocusOffsets::anUnreadableFileIsReportedAndKept() {
    QFETCH(QByteArray, bytes);
    put(bytes);
    FocusOffsets offsets(path());
    QVERIFY(offsets.problem().contains(path()));
    // Nothing is taken from a file that is only partly right: the row with four offsets does not
    // yield those four.
    QCOMPARE(offsets.of(QStringLiteral("A")), Set{});
    // Identity and values are acceptable in themselves, so the failure can only come from the
    // file.
    const FocusOffsets::Change change = offsets.store(QStringLiteral("A"), {7, 7, 7, 7, 7});
    QCOMPARE(change.outcome, FocusOffsets::Outcome::Failed);
    QVERIFY2(change.text.startsWith(QStringLiteral("Nothing was changed: ")),
             qPrintable(change.text));
    QCOMPARE(onDisk(), bytes);
}

// One program shows offsets, the other changes them: the first one's change to the same wheel
// is refused and says what they are now; its change to another wheel keeps the other's.
void TestFocusOffsets::twoProgramsKeepEachOthersChanges() {
    // Both objects exist before either stores, like two programs that started from the same
    // missing file.
    FocusOffsets first(path());
    FocusOffsets second(path());
    const Set shownByFirst = first.of(QStringLiteral("A"));
    QVERIFY(
        second.store(QStringLiteral("A"), {1, 2, 3, 4, 5}, second.of(QStringLiteral("A"))).ok());
    // The third argument is the set the caller believes is stored. By now the file holds 1, 2, 3,
    // 4, 5 for A while shownByFirst is still Set{}, so the store is refused.
    const FocusOffsets::Change late =
        first.store(QStringLiteral("A"), {9, 9, 9, 9, 9}, shownByFirst);
    QCOMPARE(late.outcome, FocusOffsets::Outcome::ChangedElsewhere);
    QVERIFY2(late.text.contains(QStringLiteral("1, 2, 3, 4, 5")), qPrintable(late.text));
    // Nobody has stored C, so Set{} still matches. A must survive this store, although the first
    // object was made before A was in the file.
    QVERIFY(first.store(QStringLiteral("C"), {-1, -2, -3, -4, -5}, Set{}).ok());
    FocusOffsets reader(path());
    QCOMPARE(reader.of(QStringLiteral("A")), (Set{1, 2, 3, 4, 5}));
    QCOMPARE(reader.of(QStringLiteral("C")), (Set{-1, -2, -3, -4, -5}));
}

void TestFocusOffsets::valuesOutOfRangeChangeNothing_data() {
    QTest::addColumn<QString>("identity");
    QTest::addColumn<Set>("offsets");
    // One past the limit on either side, each in a different position of the set. The last two
    // rows leave the offsets at Set{}, so that the identity is what gets refused.
    QTest::newRow("above the highest") << "A" << Set{0, 0, 100001, 0, 0};
    QTest::newRow("below the lowest") << "A" << Set{-100001, 0, 0, 0, 0};
    QTest::newRow("an unknown wheel") << "?" << Set{};
    QTest::newRow("wheel F") << "F" << Set{};
}

void TestFocusOffsets::valuesOutOfRangeChangeNothing() {
    QFETCH(QString, identity);
    QFETCH(Set, offsets);
    FocusOffsets store(path());
    // Something has to be stored first, or the comparison at the end would only show that there
    // was no file before and none after.
    QVERIFY(store.store(QStringLiteral("A"), {5, 5, 5, 5, 5}).ok());
    const QByteArray before = onDisk();
    QCOMPARE(store.store(identity, offsets).outcome, FocusOffsets::Outcome::InvalidValue);
    QCOMPARE(onDisk(), before);
}

VEK_TEST(TestFocusOffsets)
#include "tst_focusoffsets.moc"
