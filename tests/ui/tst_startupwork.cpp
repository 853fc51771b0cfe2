// What building and showing the panel asks of the machine, beyond the window itself. Both
// checks guard start-up costs that were found by measurement: a request for a font family
// that the font database lacks makes the toolkit ask fontconfig for a sorted list of every
// installed font, and an image left to find its own format makes the reader load every
// image-format plugin installed.

#include "TestMain.h"
#include "WindowFixture.h"
#include "widgets/AppInfo.h"

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QImageReader>
#include <QTest>

class TestStartupWork : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void windowLoadsNoImagePlugin();
    void everyFontAskedForIsInstalled();
};

using namespace Qt::StringLiterals;

namespace {

QByteArray mappedFiles() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
}

} // namespace

void TestStartupWork::initTestCase() {
    appinfo::applyToApplication();
}

// Run first, while nothing else in this process has read a picture.
void TestStartupWork::windowLoadsNoImagePlugin() {
    WindowFixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    QVERIFY(!QApplication::windowIcon().isNull());
    QVERIFY(!f.window.windowIcon().isNull());
    const QByteArray maps = mappedFiles();
    QVERIFY(maps.contains("libQt6Widgets"));
    QVERIFY2(!maps.contains("imageformats/"), maps.constData());

    // The same look sees a plugin once a picture is read with its format left open, so the
    // check above would fail where the window did that.
    QImageReader openFormat(QStringLiteral(":/vek.ico"));
    QVERIFY(!openFormat.read().isNull());
    QVERIFY2(mappedFiles().contains("imageformats/"), "no image-format plugin was loaded");
}

// The family that a widget names is the one that renders it: a designed family the machine
// lacks has been replaced by its installed stand-in before the font reached the widget.
void TestStartupWork::everyFontAskedForIsInstalled() {
    WindowFixture f;
    int named = 0;
    for (const QWidget* widget : f.window.findChildren<QWidget*>()) {
        if (!widget->testAttribute(Qt::WA_SetFont))
            continue;
        ++named;
        // A family that two foundries make renders as "Name [Foundry]".
        const QString rendered = QFontInfo(widget->font()).family().section(u" ["_s, 0, 0);
        QCOMPARE(rendered, widget->font().family());
    }
    QVERIFY(named >= 8);
}

VEK_TEST(TestStartupWork)
#include "tst_startupwork.moc"
