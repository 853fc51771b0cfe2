/*
 * Checks how a registry value becomes text, and how the System Information program is found and
 * started from two registry values. The getKeyValue rows script one key and value, then compare
 * the result, the text and the record of opened and closed keys. The startSysInfo rows put a
 * scripted registry, a pretend disk and a scripted toolkit around a SysInfoStarter and compare
 * paths looked for, paths started and the message. Each _data slot fills the table from which the
 * slot of the same name fetches its columns, so names and types must agree in both.
 */
#include "ScriptedRegistry.h"
#include "ScriptedToolkit.h"
#include "TestMain.h"
#include "about/SysInfo.h"

#include <QTest>

using Value = ScriptedRegistry::Value;

namespace {

const QString Unavailable = QStringLiteral("System Information Is Unavailable At This Time");
const QString PathKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO");
const QString LocationKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location");
const QString SystemProgram = QStringLiteral("C:\\WINDOWS\\system32\\msinfo32.exe");
const QString Folder = QStringLiteral("C:\\Program Files\\Common Files\\Microsoft Shared\\MSInfo");
// The MSINFO value holds a folder only, so the program's name is joined to it here. Disk compares
// case-sensitively, so the upper-case spelling is part of what is expected.
const QString FolderProgram = Folder + QStringLiteral("\\MSINFO32.EXE");

// Read stands for a result of true and NotRead for false, both with the text compared. Raises
// expects RegistryValueError, and the row's text is then not compared.
enum Outcome { Read, NotRead, Raises };

// The zero counts as a stored byte: the 21 characters of C:\Tools\msinfo32.exe become 22 bytes.
QByteArray zeroTerminated(const QString& text) {
    return text.toLatin1() + '\0';
}

QByteArray bytes(std::initializer_list<quint8> codes) {
    QByteArray data;
    for (quint8 code : codes)
        data.append(char(code));
    return data;
}

// Programs and files on a pretend disk; records what was looked for and started.
struct Disk {
    // Being on the disk and being startable are separate lists, so a row can have a program that
    // is found and still fails to start.
    QStringList files;
    QStringList startable;
    QStringList checks;
    QStringList starts;

    bool exists(const QString& path) {
        // Recorded before the answer is known, so a path that is missing shows up in the list too.
        checks.append(path);
        return files.contains(path);
    }
    bool start(const QString& path) {
        starts.append(path);
        return startable.contains(path);
    }
};

} // namespace

class TestSysInfo : public QObject {
    Q_OBJECT
private slots:
    void getKeyValue_data();
    void getKeyValue();
    void startSysInfo_data();
    void startSysInfo();
    void noSystemRegistryHere();
};

void TestSysInfo::getKeyValue_data() {
    QTest::addColumn<bool>("keyExists");
    QTest::addColumn<bool>("valueExists");
    // In these rows type 1 is read as text and type 4 as a number; type 3 is neither.
    QTest::addColumn<quint32>("type");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("before"); // valueText as passed in
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("after");

    const QString path = QStringLiteral("C:\\Tools\\msinfo32.exe");
    QTest::newRow("text with terminating zero")
        << true << true << 1u << zeroTerminated(path) << "" << int(Read) << path;
    QTest::newRow("text without terminating zero")
        << true << true << 1u << path.toLatin1() << "" << int(Read) << path;
    QTest::newRow("text replaces what was passed")
        << true << true << 1u << zeroTerminated(path) << "old" << int(Read) << path;
    // One zero byte is a valid empty text and replaces "old", whereas a value of no bytes at all
    // raises.
    QTest::newRow("only the terminating zero")
        << true << true << 1u << bytes({0}) << "old" << int(Read) << "";
    // The explicit length 3 is needed on both sides, since a plain literal would end at the inner
    // zero. Only a zero at the very end is dropped.
    QTest::newRow("zero inside a text is kept") << true << true << 1u << QByteArray("a\0b", 3) << ""
                                                << int(Read) << QString::fromLatin1("a\0b", 3);
    // One character per byte, whatever the machine's code page: bytes 0x80 to 0xFF are
    // the characters of the same codes.
    QTest::newRow("bytes above 127 keep their codes")
        << true << true << 1u << bytes({'D', 0x80, 0xC9, 0xFF, 0}) << "" << int(Read)
        << QStringLiteral("D\u0080\u00C9\u00FF");
    // The two sides of the size limit: 1024 bytes are read whole, one byte more counts as not read
    // and empties the text.
    QTest::newRow("1024 bytes fit")
        << true << true << 1u << QByteArray(1024, 'x') << "" << int(Read) << QString(1024, u'x');
    QTest::newRow("more than 1024 bytes")
        << true << true << 1u << QByteArray(1025, 'x') << "old" << int(NotRead) << "";
    // The expected text comes from dropping the last byte when it is zero and writing the rest
    // backwards in hex: 1A 00 00 gives 0, 0, 1A, hence 001A.
    QTest::newRow("number 26") << true << true << 4u << bytes({26, 0, 0, 0}) << "" << int(Read)
                               << "&h001A";
    // The last byte is not zero here, so all four are written, from 12 back to 78.
    QTest::newRow("number with a high byte")
        << true << true << 4u << bytes({0x78, 0x56, 0x34, 0x12}) << "" << int(Read) << "&h12345678";
    // Without its last zero this is 00 0B A0, written backwards as A0, B, 0. The byte 0B gives one
    // digit, so the text is not the number's usual hex form.
    QTest::newRow("number bytes without leading zeros")
        << true << true << 4u << bytes({0x00, 0x0B, 0xA0, 0x00}) << "" << int(Read) << "&hA0B0";
    // The result is true although nothing was stored, so a caller cannot tell from it that the
    // text is its own old one.
    QTest::newRow("other type leaves the text")
        << true << true << 3u << bytes({1, 2, 3}) << "old" << int(Read) << "old";
    QTest::newRow("size 0 raises") << true << true << 1u << QByteArray() << "" << int(Raises) << "";
    QTest::newRow("missing key") << false << false << 1u << QByteArray() << "old" << int(NotRead)
                                 << "";
    // The key does open in this row, so it must also be closed, unlike in the row before.
    QTest::newRow("missing value")
        << true << false << 1u << QByteArray() << "old" << int(NotRead) << "";
}

void TestSysInfo::getKeyValue() {
    QFETCH(bool, keyExists);
    QFETCH(bool, valueExists);
    QFETCH(quint32, type);
    QFETCH(QByteArray, stored);
    QFETCH(QString, before);
    QFETCH(int, outcome);
    QFETCH(QString, after);
    const QString key = QStringLiteral("SOFTWARE\\Zelvo\\Test");
    ScriptedRegistry registry;
    if (keyExists)
        registry.addKey(key);
    if (valueExists)
        registry.set(key, QStringLiteral("Value"), Value{type, stored});

    QString text = before;
    // A lambda, so that the call runs inside whichever check the row needs, and just once. The
    // leading :: picks the free function over this slot of the same name.
    auto read = [&] {
        return ::getKeyValue(registry, Registry::LocalMachine, key, QStringLiteral("Value"), text);
    };
    if (outcome == Raises) {
        QVERIFY_THROWS_EXCEPTION(RegistryValueError, read());
    } else {
        QCOMPARE(read(), outcome == Read);
        QCOMPARE(text, after);
    }

    // An attempt on a missing key counts as an open too, so one is expected in every row.
    QCOMPARE(registry.opens().size(), 1);
    const ScriptedRegistry::OpenCall& open = registry.opens().first();
    QCOMPARE(open.root, Registry::LocalMachine);
    QCOMPARE(open.path, key);
    QCOMPARE(open.options, 0u);
    QCOMPARE(open.accessMask, 0x2003Fu);
    // A key that was opened is closed once, even when reading it raised; one that could
    // not be opened is not closed at all.
    QCOMPARE(registry.openKeys(), 0);
    QCOMPARE(registry.closed().size(), keyExists ? 1 : 0);
}

// The rows fix the order of the search: a PATH that can be read is started without looking for the
// file, and the folder's program is looked for before it is started.
void TestSysInfo::startSysInfo_data() {
    QTest::addColumn<QList<Value>>("path");   // none or one "PATH" value
    QTest::addColumn<QList<Value>>("folder"); // none or one "MSINFO" value
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("startable");
    QTest::addColumn<QStringList>("checks");
    QTest::addColumn<QStringList>("starts");
    QTest::addColumn<bool>("message");

    using Values = QList<Value>;
    const Values none;
    const Values program{{1, zeroTerminated(SystemProgram)}};
    const Values folder{{1, zeroTerminated(Folder)}};
    const QStringList both{SystemProgram, FolderProgram};

    QTest::newRow("PATH with terminating zero")
        << program << none << both << both << QStringList{} << QStringList{SystemProgram} << false;
    QTest::newRow("PATH without terminating zero")
        << Values{{1, SystemProgram.toLatin1()}} << none << both << both << QStringList{}
        << QStringList{SystemProgram} << false;
    QTest::newRow("PATH comes before the folder")
        << program << folder << both << both << QStringList{} << QStringList{SystemProgram}
        << false;
    QTest::newRow("folder with the program")
        << none << folder << both << both << QStringList{FolderProgram}
        << QStringList{FolderProgram} << false;
    QTest::newRow("folder without the program")
        << none << folder << QStringList{SystemProgram} << both << QStringList{FolderProgram}
        << QStringList{} << true;
    QTest::newRow("neither value")
        << none << none << both << both << QStringList{} << QStringList{} << true;
    // The number is read successfully as the text &h001A, which is then started like any path.
    // That fails, and the folder is not tried.
    QTest::newRow("PATH of type 4 names no program")
        << Values{{4, bytes({26, 0, 0, 0})}} << folder << both << both << QStringList{}
        << QStringList{"&h001A"} << true;
    // Only the folder's program could start here, so a second try with the folder would show up in
    // the starts.
    QTest::newRow("PATH program fails to start, folder not tried")
        << program << folder << both << QStringList{FolderProgram} << QStringList{}
        << QStringList{SystemProgram} << true;
    QTest::newRow("folder program fails to start")
        << none << folder << both << QStringList{} << QStringList{FolderProgram}
        << QStringList{FolderProgram} << true;
    // Reading a value of size 0 raises, which ends the whole search with the message.
    QTest::newRow("PATH of size 0, folder not tried")
        << Values{{1, {}}} << folder << both << both << QStringList{} << QStringList{} << true;
    // Too long a value merely counts as not read, so the search goes on to the folder, in contrast
    // to size 0.
    QTest::newRow("PATH longer than 1024 bytes, folder used")
        << Values{{1, QByteArray(1025, 'x')}} << folder << both << both
        << QStringList{FolderProgram} << QStringList{FolderProgram} << false;
    QTest::newRow("folder of size 0")
        << none << Values{{1, {}}} << both << both << QStringList{} << QStringList{} << true;
}

void TestSysInfo::startSysInfo() {
    QFETCH(QList<Value>, path);
    QFETCH(QList<Value>, folder);
    QFETCH(QStringList, files);
    QFETCH(QStringList, startable);
    QFETCH(QStringList, checks);
    QFETCH(QStringList, starts);
    QFETCH(bool, message);
    ScriptedRegistry registry;
    for (const Value& value : path)
        registry.set(PathKey, QStringLiteral("PATH"), value);
    for (const Value& value : folder)
        registry.set(LocationKey, QStringLiteral("MSINFO"), value);
    Disk disk{files, startable, {}, {}};
    ScriptedToolkit toolkit;
    // The starter reaches the disk only through these two functions, so no real program is
    // started. They hold references to disk, which must outlive the starter.
    SysInfoStarter starter(
        registry, [&](const QString& p) { return disk.start(p); },
        [&](const QString& p) { return disk.exists(p); }, toolkit);

    starter.startSysInfo();

    // Compared as whole lists, so an extra, repeated or reordered path fails as well.
    QCOMPARE(disk.checks, checks);
    QCOMPARE(disk.starts, starts);
    QCOMPARE(toolkit.prompts(), message ? QStringList{Unavailable} : QStringList{});
    if (message)
        QCOMPARE(toolkit.boxes().first().kind, ScriptedToolkit::Kind::Message);
    // Holds for the rows whose reading raises too.
    QCOMPARE(registry.openKeys(), 0);
}

// Off Windows there is no registry to search, so System Info can only say so.
void TestSysInfo::noSystemRegistryHere() {
#ifdef Q_OS_WIN
    QSKIP("the system registry of Windows has real values");
#else
    const std::unique_ptr<Registry> registry = systemRegistry();
    QString text = QStringLiteral("old");
    QVERIFY(!::getKeyValue(*registry, Registry::LocalMachine, PathKey, "PATH", text));
    QCOMPARE(text, QString());

    QStringList starts;
    ScriptedToolkit toolkit;
    // Each path would be found and would start, so only the missing values can keep the program
    // from starting. The comma records the path and then returns true.
    SysInfoStarter starter(
        *registry, [&](const QString& p) { return starts.append(p), true; },
        [](const QString&) { return true; }, toolkit);
    starter.startSysInfo();
    QCOMPARE(starts, QStringList{});
    QCOMPARE(toolkit.prompts(), QStringList{Unavailable});
#endif
}

VEK_TEST(TestSysInfo)
#include "tst_sysinfo.moc"
