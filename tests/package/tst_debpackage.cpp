#include "TestMain.h"
#include "Version.h"
#include "indi/DeviceName.h"
#include "widgets/Fonts.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

struct Run {
    bool ok = false;
    QByteArray out;
    QByteArray err;
};

Run run(const QString& program, const QStringList& arguments, int timeoutMs = 60000) {
    QProcess process;
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(vektest::limit(timeoutMs))) {
        process.kill();
        process.waitForFinished();
        result.err = "did not finish: " + program.toUtf8();
        return result;
    }
    result.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// One line of `dpkg-deb --contents`: mode, owner, size, date, time, path. Not in the
// anonymous namespace: the test class holds a list of them.
struct Entry {
    QString mode;
    QString owner;
    QString path; // without the leading "./"
};

namespace {

QList<Entry> parseContents(const QByteArray& listing) {
    QList<Entry> entries;
    for (const QByteArray& line : listing.split('\n')) {
        const QStringList fields = QString::fromUtf8(line).split(
            QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (fields.size() < 6)
            continue;
        QString path = fields.mid(5).join(u' ');
        if (path.startsWith(QLatin1String("./")))
            path.remove(0, 2);
        entries.append({fields[0], fields[1], path});
    }
    return entries;
}

// The package names in a Depends field, without versions or alternatives' bars.
QSet<QString> packageNames(const QString& depends) {
    QSet<QString> names;
    static const QRegularExpression separators(QStringLiteral("[,|]"));
    for (const QString& item : depends.split(separators, Qt::SkipEmptyParts))
        names.insert(item.trimmed().section(u' ', 0, 0));
    return names;
}

const QStringList ExpectedFiles = {
    QStringLiteral("usr/bin/indi_vek_wheel"),
    QStringLiteral("usr/share/indi/indi_vek_wheel.xml"),
    QStringLiteral("usr/share/man/man1/indi_vek_wheel.1.gz"),
    QStringLiteral("usr/bin/vek-controller"),
    QStringLiteral("usr/bin/vek-wheel-sim"),
    QStringLiteral("usr/bin/vek-wheeld"),
    QStringLiteral("usr/lib/systemd/system/vek-wheeld@.service"),
    QStringLiteral("usr/share/doc/vek-controller/examples/vek-wheeld.ini"),
    QStringLiteral(VEK_NETWORK_MODULE),
    QStringLiteral("usr/share/applications/vek-controller.desktop"),
    QStringLiteral("usr/share/doc/vek-controller/changelog.gz"),
    QStringLiteral("usr/share/doc/vek-controller/copyright"),
    QStringLiteral("usr/share/icons/hicolor/16x16/apps/vek-controller.png"),
    QStringLiteral("usr/share/icons/hicolor/24x24/apps/vek-controller.png"),
    QStringLiteral("usr/share/icons/hicolor/32x32/apps/vek-controller.png"),
    QStringLiteral("usr/share/icons/hicolor/48x48/apps/vek-controller.png"),
    QStringLiteral("usr/share/icons/hicolor/64x64/apps/vek-controller.png"),
    QStringLiteral("usr/share/icons/hicolor/128x128/apps/vek-controller.png"),
    QStringLiteral("usr/share/icons/hicolor/256x256/apps/vek-controller.png"),
    QStringLiteral("usr/share/icons/hicolor/scalable/apps/vek-controller.svg"),
    QStringLiteral("usr/share/man/man1/vek-controller.1.gz"),
    QStringLiteral("usr/share/man/man1/vek-wheel-sim.1.gz"),
    QStringLiteral("usr/share/man/man1/vek-wheeld.1.gz"),
    QStringLiteral("usr/share/metainfo/com.example.zelvo.vekcontroller.metainfo.xml"),
};

} // namespace

// Builds the Debian package from this build tree with CPack into a scratch folder, then
// reads it back with dpkg-deb as apt and dpkg would see it.
class DebPackageTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void fileName();
    void controlField_data();
    void controlField();
    void dependsOn_data();
    void dependsOn();
    void description();
    void fontsOfTheWindowAreDependencies_data();
    void fontsOfTheWindowAreDependencies();
    void fileList();
    void ownersAndModes();
    void iconSize_data();
    void iconSize();
    void desktopEntryNamesWhatThePackageHolds();
    void metainfoMatchesPackage();
    void driverListNamesTheDriver();
    void compressedWithoutNameOrTime_data();
    void compressedWithoutNameOrTime();
    void manPageCoversEveryOption_data();
    void manPageCoversEveryOption();
    void serviceUnitVerifies();
    void serviceUnitExposureIsLow();

private:
    QString field(const QString& name) const { return m_fields.value(name); }
    QString extracted(const QString& path) const { return m_root + u'/' + path; }
    QString desktopEntryValue(const QString& key) const;

    QTemporaryDir m_scratch;
    QString m_deb;
    QString m_root;
    QString m_architecture;
    QHash<QString, QString> m_fields;
    QList<Entry> m_entries;
};

void DebPackageTest::initTestCase() {
    const QString dpkgDeb = QStandardPaths::findExecutable(QStringLiteral("dpkg-deb"));
    if (dpkgDeb.isEmpty())
        QSKIP("dpkg-deb is not installed, so a Debian package cannot be built or read here");
    QVERIFY(m_scratch.isValid());

    // The one thing about the package that no test here reads is how its data member is
    // compressed: gzip in place of the package's xz saves half a minute of a test run.
    const Run cpack =
        run(QStringLiteral(VEK_CPACK),
            {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
             QStringLiteral(VEK_CPACK_CONFIG), QStringLiteral("-B"), m_scratch.path(),
             QStringLiteral("-D"), QStringLiteral("CPACK_DEBIAN_COMPRESSION_TYPE=gzip")},
            180000);
    QVERIFY2(cpack.ok, (cpack.out + cpack.err).constData());

    const Run arch = run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
    QVERIFY2(arch.ok, arch.err.constData());
    m_architecture = QString::fromUtf8(arch.out).trimmed();

    const QStringList debs =
        QDir(m_scratch.path()).entryList({QStringLiteral("*.deb")}, QDir::Files);
    QCOMPARE(debs.size(), 1);
    m_deb = m_scratch.filePath(debs.first());

    const Run control = run(dpkgDeb, {QStringLiteral("--info"), m_deb, QStringLiteral("control")});
    QVERIFY2(control.ok, control.err.constData());
    QString name;
    for (const QString& line : QString::fromUtf8(control.out).split(u'\n')) {
        if (line.startsWith(u' ')) {
            m_fields[name] += u'\n' + line.mid(1);
        } else if (const qsizetype colon = line.indexOf(u':'); colon > 0) {
            name = line.left(colon);
            m_fields[name] = line.mid(colon + 1).trimmed();
        }
    }

    const Run contents = run(dpkgDeb, {QStringLiteral("--contents"), m_deb});
    QVERIFY2(contents.ok, contents.err.constData());
    m_entries = parseContents(contents.out);

    m_root = m_scratch.filePath(QStringLiteral("root"));
    const Run extract = run(dpkgDeb, {QStringLiteral("--extract"), m_deb, m_root});
    QVERIFY2(extract.ok, extract.err.constData());
}

void DebPackageTest::fileName() {
    // apt-get install ./vek-controller_*.deb is how the README installs it.
    QCOMPARE(QFileInfo(m_deb).fileName(), QStringLiteral("vek-controller_%1_%2.deb")
                                              .arg(QLatin1String(version::Text), m_architecture));
}

void DebPackageTest::controlField_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("package") << "Package"
                             << "vek-controller";
    QTest::newRow("version from the project") << "Version" << QString::fromLatin1(version::Text);
    // A comma would make two contacts of the maker's name.
    QTest::newRow("maintainer") << "Maintainer"
                                << "Zelvo Inc. <support@zelvo.example.com>";
    QTest::newRow("section") << "Section"
                             << "science";
    QTest::newRow("priority") << "Priority"
                              << "optional";
    QTest::newRow("homepage") << "Homepage"
                              << "https://www.zelvo-inc.example/";
    QTest::newRow("recommends") << "Recommends"
                                << "qt6-wayland";
}

void DebPackageTest::controlField() {
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(field(name), expected);
}

void DebPackageTest::dependsOn_data() {
    QTest::addColumn<QString>("package");
    // Libraries come from dpkg-shlibdeps reading the programs; libc6 is listed by no one else.
    QTest::newRow("C library") << "libc6";
    QTest::newRow("Qt core") << "libqt6core6";
    QTest::newRow("Qt widgets") << "libqt6widgets6";
    QTest::newRow("Qt serial port") << "libqt6serialport6";
}

void DebPackageTest::dependsOn() {
    QFETCH(QString, package);
    QVERIFY2(packageNames(field(QStringLiteral("Depends"))).contains(package),
             qPrintable(field(QStringLiteral("Depends"))));
}

// A one-line synopsis and a long part, each line within the 80 columns of apt's display.
void DebPackageTest::description() {
    const QStringList lines = field(QStringLiteral("Description")).split(u'\n');
    QCOMPARE(lines.first(),
             QStringLiteral("control panel for the Zelvo VEK five-position filter wheel"));
    QVERIFY2(lines.size() > 3, "the description has no long part");
    for (const QString& line : lines)
        QVERIFY2(line.size() < 80, qPrintable(line));
}

void DebPackageTest::fontsOfTheWindowAreDependencies_data() {
    QTest::addColumn<QString>("family");
    QSet<QString> seen;
    for (const fonts::StandIn& entry : fonts::standIns()) {
        for (const QString& family : entry.standIns) {
            if (!seen.contains(family))
                QTest::newRow(qPrintable(family)) << family;
            seen.insert(family);
        }
    }
}

// Every stand-in face that the window asks for by name comes from a package the program
// depends on, so a fresh machine renders the panel as designed.
void DebPackageTest::fontsOfTheWindowAreDependencies() {
    QFETCH(QString, family);
    const Run list = run(QStringLiteral("fc-list"), {family, QStringLiteral("file")});
    QVERIFY2(list.ok, list.err.constData());
    QStringList files;
    for (const QString& line : QString::fromUtf8(list.out).split(u'\n', Qt::SkipEmptyParts))
        files << line.section(u':', 0, 0).trimmed();
    QVERIFY2(!files.isEmpty(), qPrintable(family + QStringLiteral(" is not installed here")));

    // dpkg -S fails when some file belongs to no package; the owners it found still count.
    QProcess owners;
    owners.start(QStringLiteral("dpkg"), QStringList{QStringLiteral("-S")} + files);
    QVERIFY(owners.waitForFinished(vektest::limit(60000)));
    QSet<QString> packages;
    for (const QString& line : QString::fromUtf8(owners.readAllStandardOutput()).split(u'\n'))
        if (line.contains(u':'))
            packages.insert(line.section(u':', 0, 0).trimmed());
    const QSet<QString> depends = packageNames(field(QStringLiteral("Depends")));
    QVERIFY2(depends.intersects(packages),
             qPrintable(family + QStringLiteral(" comes from ") +
                        QStringList(packages.values()).join(u' ') +
                        QStringLiteral(", none of them in Depends: ") +
                        field(QStringLiteral("Depends"))));
}

void DebPackageTest::fileList() {
    QSet<QString> files;
    for (const Entry& entry : m_entries)
        if (!entry.mode.startsWith(u'd'))
            files.insert(entry.path);
    const QSet<QString> expected(ExpectedFiles.begin(), ExpectedFiles.end());
    const QStringList missing = QSet<QString>(expected).subtract(files).values();
    const QStringList unexpected = QSet<QString>(files).subtract(expected).values();
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("missing: ") + missing.join(u' ')));
    QVERIFY2(unexpected.isEmpty(),
             qPrintable(QStringLiteral("unexpected: ") + unexpected.join(u' ')));
}

// Everything under /usr, owned by root, readable by all, executable only where it is a
// program or a folder.
void DebPackageTest::ownersAndModes() {
    QVERIFY(!m_entries.isEmpty());
    for (const Entry& entry : m_entries) {
        const QString where = entry.path + u' ' + entry.mode + u' ' + entry.owner;
        QVERIFY2(entry.path.isEmpty() || entry.path.startsWith(QLatin1String("usr/")),
                 qPrintable(where));
        QVERIFY2(entry.owner == QLatin1String("root/root"), qPrintable(where));
        QString mode = QStringLiteral("-rw-r--r--");
        if (entry.mode.startsWith(u'd'))
            mode = QStringLiteral("drwxr-xr-x");
        else if (entry.path.startsWith(QLatin1String("usr/bin/")))
            mode = QStringLiteral("-rwxr-xr-x");
        QVERIFY2(entry.mode == mode, qPrintable(where));
    }
}

void DebPackageTest::iconSize_data() {
    QTest::addColumn<int>("size");
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        QTest::newRow(qPrintable(QString::number(size))) << size;
}

// A theme icon drawn at another size than its folder says is scaled blurry by the desktop.
void DebPackageTest::iconSize() {
    QFETCH(int, size);
    const QByteArray png = readFile(extracted(
        QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/vek-controller.png").arg(size)));
    QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
    QVERIFY(png.size() >= 24);
    const auto be32 = [&png](int at) {
        return (uchar(png[at]) << 24) | (uchar(png[at + 1]) << 16) | (uchar(png[at + 2]) << 8) |
               uchar(png[at + 3]);
    };
    QCOMPARE(be32(16), size);
    QCOMPARE(be32(20), size);
}

QString DebPackageTest::desktopEntryValue(const QString& key) const {
    const QByteArray entry =
        readFile(extracted(QStringLiteral("usr/share/applications/vek-controller.desktop")));
    for (const QByteArray& line : entry.split('\n'))
        if (line.startsWith(key.toUtf8() + '='))
            return QString::fromUtf8(line.mid(key.size() + 1)).trimmed();
    return {};
}

// The menu finds the program on PATH and the icon in the theme by name, never by a path
// that holds only for one prefix.
void DebPackageTest::desktopEntryNamesWhatThePackageHolds() {
    const QString exec = desktopEntryValue(QStringLiteral("Exec")).section(u' ', 0, 0);
    QCOMPARE(exec, QStringLiteral("vek-controller"));
    QVERIFY(QFileInfo(extracted(QStringLiteral("usr/bin/") + exec)).isExecutable());
    const QString icon = desktopEntryValue(QStringLiteral("Icon"));
    QVERIFY2(!icon.contains(u'/') && !icon.contains(u'.'), qPrintable(icon));
    QVERIFY(QFileInfo::exists(
        extracted(QStringLiteral("usr/share/icons/hicolor/scalable/apps/%1.svg").arg(icon))));
    QVERIFY(QFileInfo::exists(
        extracted(QStringLiteral("usr/share/icons/hicolor/48x48/apps/%1.png").arg(icon))));
}

// Software centres join the metainfo to the menu entry by its launchable, and show its
// release and licence; the licence is the one the copyright file gives.
void DebPackageTest::metainfoMatchesPackage() {
    const QStringList found = QDir(extracted(QStringLiteral("usr/share/metainfo")))
                                  .entryList({QStringLiteral("*.metainfo.xml")}, QDir::Files);
    QCOMPARE(found.size(), 1);
    const QByteArray xml = readFile(extracted(QStringLiteral("usr/share/metainfo/") + found[0]));
    QXmlStreamReader reader(xml);
    QString id, launchable, release, license;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto tag = reader.name();
        if (tag == QLatin1String("id"))
            id = reader.readElementText();
        else if (tag == QLatin1String("launchable"))
            launchable = reader.readElementText();
        else if (tag == QLatin1String("project_license"))
            license = reader.readElementText();
        else if (tag == QLatin1String("release") && release.isEmpty())
            release = reader.attributes().value(QLatin1String("version")).toString();
    }
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    QCOMPARE(found[0], id + QStringLiteral(".metainfo.xml"));
    QCOMPARE(launchable, QStringLiteral("vek-controller.desktop"));
    QCOMPARE(release, QString::fromLatin1(version::Text));
    QCOMPARE(license, QStringLiteral("LicenseRef-proprietary"));

    const QString copyright = QString::fromUtf8(
        readFile(extracted(QStringLiteral("usr/share/doc/vek-controller/copyright"))));
    const qsizetype all = copyright.indexOf(QLatin1String("\nFiles: *\n"));
    QVERIFY(all >= 0);
    const QString paragraph = copyright.mid(all + 1).section(QStringLiteral("\n\n"), 0, 0);
    QVERIFY2(paragraph.contains(QStringLiteral("\nLicense: ") + license + u'\n'),
             qPrintable(paragraph));
    QVERIFY2(paragraph.contains(QStringLiteral("Copyright: %1 Zelvo, Inc.")
                                    .arg(QLatin1String(version::CopyrightYears))),
             qPrintable(paragraph));
    QVERIFY2(paragraph.contains(QLatin1String("All rights reserved.")), qPrintable(paragraph));
}

// What Ekos's profile editor and the Web Manager read: the wheel under filter wheels, by the
// name its driver gives the device, and a driver that the package holds.
void DebPackageTest::driverListNamesTheDriver() {
    QXmlStreamReader reader(
        readFile(extracted(QStringLiteral("usr/share/indi/indi_vek_wheel.xml"))));
    QStringList found;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        const QString tag = reader.name().toString();
        if (tag == u"devGroup")
            found << tag + u'=' + attributes.value(QLatin1String("group")).toString();
        else if (tag == u"device")
            found << tag + u'=' + attributes.value(QLatin1String("label")).toString() + u'/' +
                         attributes.value(QLatin1String("manufacturer")).toString();
        else if (tag == u"driver")
            found << tag + u'=' + attributes.value(QLatin1String("name")).toString() + u'/' +
                         reader.readElementText();
        else if (tag == u"version")
            found << tag + u'=' + reader.readElementText();
        else
            found << tag;
    }
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    const QString device = QString::fromLatin1(indi::DefaultDevice);
    QCOMPARE(found,
             (QStringList{"driversList", "devGroup=Filter Wheels", "device=" + device + "/Zelvo",
                          "driver=" + device + "/indi_vek_wheel",
                          "version=" + QString::fromLatin1(version::Text)}));
    QVERIFY(QFileInfo(extracted(QStringLiteral("usr/bin/indi_vek_wheel"))).isExecutable());
}

void DebPackageTest::compressedWithoutNameOrTime_data() {
    QTest::addColumn<QString>("path");
    for (const QString& path : ExpectedFiles)
        if (path.endsWith(QLatin1String(".gz")))
            QTest::newRow(qPrintable(QFileInfo(path).fileName())) << path;
}

// gzip -9n: the same sources give the same package, and lintian wants the best compression.
void DebPackageTest::compressedWithoutNameOrTime() {
    QFETCH(QString, path);
    const QByteArray gz = readFile(extracted(path));
    QVERIFY(gz.size() > 10);
    QCOMPARE(uchar(gz[0]), uchar(0x1f));
    QCOMPARE(uchar(gz[1]), uchar(0x8b));
    QCOMPARE(uchar(gz[3]) & 0x08, 0);            // no file name
    QCOMPARE(gz.mid(4, 4), QByteArray(4, '\0')); // no time
    QCOMPARE(uchar(gz[8]), uchar(2));            // best compression
}

void DebPackageTest::manPageCoversEveryOption_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("page");
    QTest::newRow("vek-wheel-sim")
        << QStringLiteral(VEK_WHEEL_SIM) << QStringLiteral("usr/share/man/man1/vek-wheel-sim.1.gz");
    QTest::newRow("vek-controller") << QStringLiteral(VEK_CONTROLLER)
                                    << QStringLiteral("usr/share/man/man1/vek-controller.1.gz");
    QTest::newRow("vek-wheeld") << QStringLiteral(VEK_WHEELD)
                                << QStringLiteral("usr/share/man/man1/vek-wheeld.1.gz");
    QTest::newRow("indi_vek_wheel") << QStringLiteral(VEK_INDI_DRIVER)
                                    << QStringLiteral("usr/share/man/man1/indi_vek_wheel.1.gz");
}

// The tags of the OPTIONS section: the line after each .TP, where an option is named.
QStringList optionTags(const QString& roff) {
    QStringList tags;
    bool inOptions = false;
    bool tagNext = false;
    for (const QString& line : roff.split(u'\n')) {
        if (line.startsWith(QLatin1String(".SH ")))
            inOptions = line == QLatin1String(".SH OPTIONS");
        else if (inOptions && tagNext)
            tags << line;
        tagNext = inOptions && line.startsWith(QLatin1String(".TP"));
    }
    return tags;
}

// Every long option that the program's own --help lists has its entry in the OPTIONS section
// of its manual page, and the page names the version it describes.
void DebPackageTest::manPageCoversEveryOption() {
    QFETCH(QString, program);
    QFETCH(QString, page);
    const Run help = run(program, {QStringLiteral("--help")});
    QVERIFY2(help.ok, help.err.constData());
    const Run roff = run(QStringLiteral("gzip"), {QStringLiteral("-dc"), extracted(page)});
    QVERIFY2(roff.ok, roff.err.constData());
    const QString text = QString::fromUtf8(roff.out);
    QVERIFY2(text.section(u'\n', 0, 0).contains(QLatin1String(version::Text)),
             "the page names another version");
    QVERIFY2(text.contains(QStringLiteral("Copyright (C) %1 Zelvo")
                               .arg(QString::fromLatin1(version::CopyrightYears)
                                        .replace(u'-', QLatin1String("\\-")))),
             "the page names other years");
    // In roff a hyphen that is meant as one is written "\-".
    static const QRegularExpression roffOption(QStringLiteral(R"(\\-\\-((?:[a-z]|\\-)+))"));
    QSet<QString> described;
    for (auto it = roffOption.globalMatch(optionTags(text).join(u'\n')); it.hasNext();)
        described.insert(it.next().captured(1).replace(QLatin1String("\\-"), QLatin1String("-")));

    static const QRegularExpression longOption(QStringLiteral(R"((?<![\w-])--([a-z][a-z-]*))"));
    QStringList options;
    for (auto it = longOption.globalMatch(QString::fromUtf8(help.out)); it.hasNext();)
        options << it.next().captured(1);
    QVERIFY(options.size() >= 2);
    for (const QString& option : options)
        QVERIFY2(
            described.contains(option),
            qPrintable(QStringLiteral("--") + option + QStringLiteral(" has no entry in ") + page));
}

// systemd reads the unit as it would once installed: inside the package's own tree, so that
// its program and manual page are the package's, with the system's own targets beside it.
// The unit runs the service unprivileged, in the group that opens serial devices, restarted
// on failure and hardened.
void DebPackageTest::serviceUnitVerifies() {
    const QString units = extracted(QStringLiteral("usr/lib/systemd/system"));
    const QDir system(QStringLiteral("/usr/lib/systemd/system"));
    for (const QString& name : system.entryList({QStringLiteral("*.target")}, QDir::Files))
        QFile::copy(system.filePath(name), units + u'/' + name);
    QProcess analyze;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MANPATH"), extracted(QStringLiteral("usr/share/man")));
    analyze.setProcessEnvironment(environment);
    analyze.start(QStringLiteral("systemd-analyze"),
                  {QStringLiteral("verify"), QStringLiteral("--root=") + m_root,
                   QStringLiteral("vek-wheeld@dome.service")});
    QVERIFY2(analyze.waitForFinished(vektest::limit(60000)), "systemd-analyze did not finish");
    QVERIFY2(analyze.exitStatus() == QProcess::NormalExit && analyze.exitCode() == 0,
             analyze.readAllStandardError().constData());

    const QString unit =
        QString::fromUtf8(readFile(units + QStringLiteral("/vek-wheeld@.service")));
    for (const char* line :
         {"ExecStart=/usr/bin/vek-wheeld --config /etc/vek-wheeld/%i.ini", "DynamicUser=yes",
          "SupplementaryGroups=dialout", "Restart=on-failure", "NoNewPrivileges=yes",
          "ProtectSystem=strict", "PrivateTmp=yes", "ReadWritePaths=/run/lock", "Type=notify"})
        QVERIFY2(unit.contains(u'\n' + QLatin1String(line) + u'\n'), line);
}

// systemd's own measure of what the service could do if it were taken over, from 0 (nothing)
// to 10, read offline from the package's tree: 2.5 at most. What each setting is for, and
// those left out, is in docs/packaging.md; the test under a booted systemd
// (tests/systemd/) shows that none of them stops the service doing its work.
void DebPackageTest::serviceUnitExposureIsLow() {
    QProcess analyze;
    analyze.start(QStringLiteral("systemd-analyze"),
                  {QStringLiteral("security"), QStringLiteral("--offline=true"),
                   QStringLiteral("--threshold=25"), QStringLiteral("--no-pager"),
                   QStringLiteral("--root=") + m_root, QStringLiteral("vek-wheeld@dome.service")});
    QVERIFY2(analyze.waitForFinished(60000), "systemd-analyze did not finish");
    const QByteArray said = analyze.readAllStandardOutput() + analyze.readAllStandardError();
    QVERIFY2(said.contains("Overall exposure level for vek-wheeld@dome.service: "),
             said.constData());
    QVERIFY2(analyze.exitStatus() == QProcess::NormalExit && analyze.exitCode() == 0,
             said.constData());
}

VEK_TEST(DebPackageTest)
#include "tst_debpackage.moc"
