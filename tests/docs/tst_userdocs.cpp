#include "Programs.h"
#include "TestMain.h"
#include "Version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QXmlStreamReader>

// What a user reads (the README, the manual, the manual pages, the licence) against what the
// programs say of themselves (--help) and what the package states (its copyright file): an
// option, a source of the port, a link or the terms that one of them changes without the
// others is named here.
namespace {

QString source(const QString& path) {
    return QStringLiteral(VEK_SOURCE_DIR "/") + path;
}

QString readSource(const QString& path) {
    QFile file(source(path));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString helpOf(const QString& program) {
    QProcess process;
    vektest::start(process, vektest::program(program), {QStringLiteral("--help")});
    if (!process.waitForFinished(vektest::limit(30000))) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Roff as a person reads it: hyphens, font changes and the macros' names gone.
QString roffText(const QString& roff) {
    QStringList lines;
    static const QRegularExpression macro(QStringLiteral(R"(^\.(?:B|I|BI|IB|BR|RB|IR|RI)\s+)"));
    for (QString line : roff.split(u'\n')) {
        line.remove(macro);
        line.replace(QLatin1String("\\-"), QLatin1String("-"));
        line.remove(QRegularExpression(QStringLiteral(R"(\\f[BIRP])")));
        line.remove(u'"');
        lines << line;
    }
    return lines.join(u'\n');
}

QString collapsed(const QString& text) {
    return text.simplified();
}

// The long options a text names, without their dashes.
QSet<QString> longOptions(const QString& text) {
    static const QRegularExpression option(QStringLiteral(R"((?<![\w-])--([a-z][a-z-]*[a-z]))"));
    QSet<QString> found;
    for (auto it = option.globalMatch(text); it.hasNext();)
        found.insert(it.next().captured(1));
    return found;
}

// The lines of a manual page's section, as roff.
QString section(const QString& roff, const QString& name) {
    QStringList lines;
    bool in = false;
    for (const QString& line : roff.split(u'\n')) {
        if (line.startsWith(QLatin1String(".SH ")))
            in = line == QStringLiteral(".SH ") + name;
        else if (in)
            lines << line;
    }
    return lines.join(u'\n');
}

// The tags of the OPTIONS section: the line after each .TP, where an option is named.
QString optionTags(const QString& roff) {
    QStringList tags;
    bool tagNext = false;
    for (const QString& line : section(roff, QStringLiteral("OPTIONS")).split(u'\n')) {
        if (tagNext)
            tags << line;
        tagNext = line.startsWith(QLatin1String(".TP"));
    }
    return tags.join(u'\n');
}

QString names(const QSet<QString>& options) {
    QStringList list(options.begin(), options.end());
    list.sort();
    for (QString& option : list)
        option.prepend(QLatin1String("--"));
    return list.join(u' ');
}

// Where port n comes from, as one word for each source.
QString sourceOf(const QString& item) {
    QStringList matched;
    if (item.contains(QLatin1String("--port")))
        matched << QStringLiteral("command line");
    if (item.contains(QLatin1String("VEK_COM")))
        matched << QStringLiteral("environment");
    if (item.contains(QLatin1String("[ports]")))
        matched << QStringLiteral("settings file");
    if (item.contains(QLatin1String("saved")))
        matched << QStringLiteral("saved");
    if (item.contains(QLatin1String("/dev/ttyS")))
        matched << QStringLiteral("system");
    return matched.size() == 1 ? matched.first()
                               : QStringLiteral("unclear item '%1'").arg(collapsed(item));
}

// The program's own words: "Port n is the first of: A; B; ...; E."
QStringList sourcesInHelp(const QString& help) {
    const qsizetype at = help.indexOf(QLatin1String("is the first of:"));
    if (at < 0)
        return {};
    QStringList sources;
    for (const QString& item : help.mid(at).section(u':', 1).split(u';'))
        sources << sourceOf(item);
    return sources;
}

// Whether a line goes on with the list's item before it: in roff a line of text or of a font
// macro, in Markdown an indented line.
bool continuesItem(const QString& line, bool roff) {
    if (!roff)
        return line.startsWith(u' ');
    static const QRegularExpression request(QStringLiteral(R"(^\.(?![BIR]))"));
    return !request.match(line).hasMatch();
}

// The numbered list right after the sentence that says "is the first of" and ends in a colon:
// roff's ".IP n." items, or Markdown's "n. " items with their indented continuation lines.
QStringList sourcesInList(const QString& text, bool roff) {
    const QStringList lines = text.split(u'\n');
    qsizetype at = 0;
    while (at < lines.size() && !lines[at].contains(QLatin1String("is the first of")))
        ++at;
    while (at < lines.size() && !lines[at].trimmed().endsWith(u':')) // the sentence's end
        ++at;
    static const QRegularExpression roffItem(QStringLiteral(R"(^\.IP \d+\.)"));
    static const QRegularExpression markdownItem(QStringLiteral(R"(^\d+\. )"));
    QStringList items;
    for (qsizetype i = at + 1; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if ((roff ? roffItem : markdownItem).match(line).hasMatch())
            items << (roff ? QString() : line);
        else if (items.isEmpty() && line.trimmed().isEmpty())
            continue;
        else if (items.isEmpty() || !continuesItem(line, roff))
            break;
        else
            items.last() += u' ' + (roff ? roffText(line) : line);
    }
    QStringList sources;
    for (const QString& item : items)
        sources << sourceOf(item);
    return sources;
}

// GitHub's anchor for a heading: lower case, punctuation gone, blanks as hyphens, a number
// after a heading met before.
QSet<QString> anchors(const QString& markdown) {
    QSet<QString> found;
    QHash<QString, int> seen;
    bool fenced = false;
    for (const QString& line : markdown.split(u'\n')) {
        if (line.startsWith(QLatin1String("```")))
            fenced = !fenced;
        if (fenced || !line.startsWith(u'#'))
            continue;
        QString slug;
        for (const QChar c : line.section(u' ', 1).toLower()) {
            if (c.isLetterOrNumber() || c == u'-' || c == u'_')
                slug += c;
            else if (c == u' ')
                slug += u'-';
        }
        const int count = seen[slug]++;
        found.insert(count == 0 ? slug : slug + u'-' + QString::number(count));
    }
    return found;
}

const QStringList UserDocuments = {QStringLiteral("README.md"), QStringLiteral("docs/manual.md")};

struct Program {
    const char* name;
    const char* path;
};

const Program Programs[] = {
    {"vek-controller", VEK_CONTROLLER},
    {"vek-wheeld", VEK_WHEELD},
    {"indi_vek_wheel", VEK_INDI_DRIVER},
    {"vek-wheel-sim", VEK_WHEEL_SIM},
};

} // namespace

class UserDocsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void manPageHasEveryOption_data();
    void manPageHasEveryOption();
    void portSourcesAgree_data();
    void portSourcesAgree();
    void examplesUseRealOptions_data();
    void examplesUseRealOptions();
    void linksLead_data();
    void linksLead();
    void termsAndContactAgree_data();
    void termsAndContactAgree();
    void appStreamNamesTheTerms();

private:
    QHash<QString, QString> m_help; // by program name
    QString m_contact;              // the package's Upstream-Contact
    QString m_license;              // the licence of "Files: *"
    QString m_licenseText;
};

void UserDocsTest::initTestCase() {
    for (const Program& program : Programs) {
        const QString help = helpOf(QString::fromLatin1(program.path));
        QVERIFY2(help.contains(QLatin1String("--help")),
                 qPrintable(QStringLiteral("%1 --help said nothing").arg(program.name)));
        m_help.insert(QString::fromLatin1(program.name), help);
    }
    const QString copyright = readSource(QStringLiteral("packaging/copyright.in"));
    static const QRegularExpression contact(
        QStringLiteral(R"(\nUpstream-Contact: [^<]*<([^>]+)>)"));
    m_contact = contact.match(copyright).captured(1);
    QVERIFY2(!m_contact.isEmpty(), "packaging/copyright.in names no Upstream-Contact");
    const QString all =
        copyright.section(QStringLiteral("\nFiles: *\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
    static const QRegularExpression license(QStringLiteral(R"(License: (\S+)\n((?: .*\n?)+))"));
    const auto match = license.match(all);
    QVERIFY2(match.hasMatch(), "packaging/copyright.in has no licence for Files: *");
    m_license = match.captured(1);
    m_licenseText = collapsed(match.captured(2));
}

void UserDocsTest::manPageHasEveryOption_data() {
    QTest::addColumn<QString>("program");
    for (const Program& program : Programs)
        QTest::newRow(program.name) << QString::fromLatin1(program.name);
}

// Both ways: what --help lists has its entry in OPTIONS and its place in SYNOPSIS, and the
// page describes no option that the program does not take.
void UserDocsTest::manPageHasEveryOption() {
    QFETCH(QString, program);
    const QString page = QStringLiteral("packaging/%1.1.in").arg(program);
    const QString roff = readSource(page);
    QVERIFY2(!roff.isEmpty(), qPrintable(page + QStringLiteral(" cannot be read")));
    const QSet<QString> help = longOptions(m_help.value(program));
    const QSet<QString> described = longOptions(roffText(optionTags(roff)));
    const QSet<QString> synopsis = longOptions(roffText(section(roff, QStringLiteral("SYNOPSIS"))));
    QVERIFY2(QSet<QString>(help).subtract(described).isEmpty(),
             qPrintable(QStringLiteral("%1 --help lists %2, which %3 does not describe under "
                                       "OPTIONS")
                            .arg(program, names(QSet<QString>(help).subtract(described)), page)));
    QVERIFY2(QSet<QString>(described).subtract(help).isEmpty(),
             qPrintable(QStringLiteral("%1 describes %2 under OPTIONS, which %3 --help does not "
                                       "list")
                            .arg(page, names(QSet<QString>(described).subtract(help)), program)));
    QVERIFY2(synopsis == help,
             qPrintable(QStringLiteral("the SYNOPSIS of %1 names %2; %3 --help lists %4")
                            .arg(page, names(synopsis), program, names(help))));
}

void UserDocsTest::portSourcesAgree_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<QStringList>("sources");
    for (const char* program : {"vek-controller", "vek-wheeld", "indi_vek_wheel"}) {
        const QString name = QString::fromLatin1(program);
        QTest::newRow(qPrintable(name + QStringLiteral(" --help")))
            << name + QStringLiteral(" --help") << sourcesInHelp(m_help.value(name));
        const QString page = QStringLiteral("packaging/%1.1.in").arg(name);
        QTest::newRow(qPrintable(page)) << page << sourcesInList(readSource(page), true);
    }
    QTest::newRow("docs/manual.md")
        << QStringLiteral("docs/manual.md")
        << sourcesInList(readSource(QStringLiteral("docs/manual.md")), false);
}

// Where port n comes from, in the order that decides, is told the same by each program and
// wherever a user reads it; the panel's --help is the reference.
void UserDocsTest::portSourcesAgree() {
    QFETCH(QString, where);
    QFETCH(QStringList, sources);
    const QStringList reference = sourcesInHelp(m_help.value(QStringLiteral("vek-controller")));
    QVERIFY2(reference.size() >= 4, qPrintable(reference.join(QLatin1String(", "))));
    QVERIFY2(sources == reference,
             qPrintable(
                 QStringLiteral("%1 says port n is the first of: %2; vek-controller "
                                "--help says: %3")
                     .arg(where,
                          sources.isEmpty()
                              ? QStringLiteral(
                                    "(no numbered list after a line that says \"is the first of\")")
                              : sources.join(QLatin1String(", ")),
                          reference.join(QLatin1String(", ")))));
}

void UserDocsTest::examplesUseRealOptions_data() {
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("text");
    for (const QString& document : UserDocuments)
        QTest::newRow(qPrintable(document)) << document << readSource(document);
    for (const Program& program : Programs) {
        const QString page = QStringLiteral("packaging/%1.1.in").arg(program.name);
        QTest::newRow(qPrintable(page)) << page << roffText(readSource(page));
    }
}

// Every option given to one of the programs in a command or an example is one the program
// takes. ./dev.sh demo hands its options to the simulator.
void UserDocsTest::examplesUseRealOptions() {
    QFETCH(QString, document);
    QFETCH(QString, text);
    QVERIFY2(!text.isEmpty(), qPrintable(document + QStringLiteral(" cannot be read")));
    static const QRegularExpression command(QStringLiteral(
        R"((?:^|[\s/`(=])(vek-controller|vek-wheeld|indi_vek_wheel|vek-wheel-sim|dev\.sh demo)(?=[ \t])([^`|;#&)\n]*))"));
    QStringList wrong;
    for (const QString& line : text.split(u'\n')) {
        for (auto it = command.globalMatch(line); it.hasNext();) {
            const auto match = it.next();
            QString program = match.captured(1);
            if (program == QLatin1String("dev.sh demo"))
                program = QStringLiteral("vek-wheel-sim");
            const QSet<QString> takes = longOptions(m_help.value(program));
            for (const QString& option : longOptions(match.captured(2)))
                if (!takes.contains(option))
                    wrong << QStringLiteral("%1 --%2 in: %3").arg(program, option, line.trimmed());
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(document +
                                         QStringLiteral(" gives options that the "
                                                        "program does not take:\n") +
                                         wrong.join(u'\n')));
}

void UserDocsTest::linksLead_data() {
    QTest::addColumn<QString>("document");
    const QStringList docs = QDir(source(QStringLiteral("docs")))
                                 .entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name);
    QTest::newRow("README.md") << QStringLiteral("README.md");
    for (const QString& doc : docs)
        QTest::newRow(qPrintable(doc)) << QStringLiteral("docs/") + doc;
}

// Every link to a file of the repository finds it, and every link to a heading finds the
// heading: a section renamed or moved breaks no link unseen.
void UserDocsTest::linksLead() {
    QFETCH(QString, document);
    const QString text = readSource(document);
    const QString folder = QFileInfo(document).path();
    static const QRegularExpression link(QStringLiteral(R"(\]\(([^)\s]+)\))"));
    QStringList broken;
    for (auto it = link.globalMatch(text); it.hasNext();) {
        const QString target = it.next().captured(1);
        if (target.contains(QLatin1String("://")) || target.startsWith(QLatin1String("mailto:")))
            continue;
        const QString file = target.section(u'#', 0, 0);
        const QString anchor = target.section(u'#', 1);
        const QString path = file.isEmpty() ? document : QDir::cleanPath(folder + u'/' + file);
        if (!QFileInfo::exists(source(path))) {
            broken << target + QStringLiteral(": no file ") + path;
            continue;
        }
        if (!anchor.isEmpty() && !anchors(readSource(path)).contains(anchor))
            broken << target + QStringLiteral(": no such heading in ") + path;
    }
    QVERIFY2(broken.isEmpty(),
             qPrintable(document + QStringLiteral(" links nowhere:\n") + broken.join(u'\n')));
}

void UserDocsTest::termsAndContactAgree_data() {
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("years");
    const QString years = QString::fromLatin1(version::CopyrightYears);
    for (const QString& document :
         {QStringLiteral("LICENSE"), QStringLiteral("README.md"), QStringLiteral("docs/manual.md")})
        QTest::newRow(qPrintable(document)) << document << readSource(document) << years;
    // A page's years come from the build, as the copyright file's do.
    for (const Program& program : Programs) {
        const QString page = QStringLiteral("packaging/%1.1.in").arg(program.name);
        QTest::newRow(qPrintable(page))
            << page << roffText(readSource(page)) << QStringLiteral("@VEK_COPYRIGHT_YEARS_ROFF@");
    }
}

// The terms that the package's copyright file gives (the maker's, its licence and its text)
// and the address to write to are the same wherever a user reads them.
void UserDocsTest::termsAndContactAgree() {
    QFETCH(QString, document);
    QFETCH(QString, text);
    QFETCH(QString, years);
    const QString said = collapsed(text);
    const QString notice =
        QStringLiteral("Copyright (C) %1 Zelvo, Inc. %2").arg(years, m_licenseText);
    QVERIFY2(said.contains(notice),
             qPrintable(QStringLiteral("%1 does not say '%2'").arg(document, notice)));
    QVERIFY2(
        said.contains(m_contact),
        qPrintable(
            QStringLiteral("%1 does not name the address for help, %2").arg(document, m_contact)));
    if (document == QLatin1String("LICENSE")) {
        const QString copyright = readSource(QStringLiteral("packaging/copyright.in"));
        static const QRegularExpression license(
            QStringLiteral(R"(\nLicense: (\S+)\n((?: .*\n?)+))"));
        for (auto it = license.globalMatch(copyright); it.hasNext();) {
            const auto match = it.next();
            QVERIFY2(said.contains(QStringLiteral("License: ") + match.captured(1)),
                     qPrintable(QStringLiteral("LICENSE does not name the licence ") +
                                match.captured(1)));
            QVERIFY2(said.contains(collapsed(match.captured(2))),
                     qPrintable(QStringLiteral("LICENSE does not give the text of ") +
                                match.captured(1)));
        }
    } else if (!document.startsWith(QLatin1String("packaging/"))) {
        QVERIFY2(text.contains(QLatin1String("LICENSE)")),
                 qPrintable(document + QStringLiteral(" does not link the LICENSE")));
    }
}

// Software centres show the AppStream data's licences: the program's is the copyright file's
// for all its files, the data's own is that of the data's file.
void UserDocsTest::appStreamNamesTheTerms() {
    const QString metainfo =
        QStringLiteral("packaging/com.example.zelvo.vekcontroller.metainfo.xml.in");
    QXmlStreamReader reader(readSource(metainfo));
    QString project, metadata;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String("project_license"))
            project = reader.readElementText();
        else if (reader.name() == QLatin1String("metadata_license"))
            metadata = reader.readElementText();
    }
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    QCOMPARE(project, m_license);
    const QString copyright = readSource(QStringLiteral("packaging/copyright.in"));
    const QString own = copyright.section(QStringLiteral("\nFiles: ") + metainfo + u'\n', 1)
                            .section(QStringLiteral("\n\n"), 0, 0);
    QVERIFY2(
        own.contains(QStringLiteral("\nLicense: ") + metadata + u'\n'),
        qPrintable(
            QStringLiteral("the copyright file gives %1 no licence %2").arg(metainfo, metadata)));
}

VEK_TEST(UserDocsTest)
#include "tst_userdocs.moc"
