#include "TestMain.h"
#include "WindowFixture.h"
#include "about/AboutBox.h"
#include "ui/WindowLifetime.h"

#include <QApplication>
#include <QTest>

// The program ends when its last window closes, the About box counted.
class TestWindowLifetime : public QObject {
    Q_OBJECT
private slots:
    void openAboutBoxKeepsTheProgramRunning();
    void closingThePanelAloneEndsIt();
};

void TestWindowLifetime::openAboutBoxKeepsTheProgramRunning() {
    WindowFixture f;
    int ends = 0;
    EndWhenNoWindowIsOpen lifetime([&] { ++ends; });
    qApp->installEventFilter(&lifetime);
    f.controller.mnuAboutBoxClick();
    QVERIFY(f.window.aboutBox());
    QTRY_VERIFY(f.window.aboutBox()->isVisible());
    f.window.close();
    // Long enough for an end deferred by a timer or a deleteLater to have come.
    QTest::qWait(200);
    QCOMPARE(ends, 0);
    QVERIFY(f.window.aboutBox()->isVisible());
    f.window.aboutBox()->close();
    QTRY_COMPARE(ends, 1);
    QTest::qWait(200);
    QCOMPARE(ends, 1); // once
    QVERIFY(f.link.writes().isEmpty());
}

void TestWindowLifetime::closingThePanelAloneEndsIt() {
    WindowFixture f;
    int ends = 0;
    EndWhenNoWindowIsOpen lifetime([&] { ++ends; });
    qApp->installEventFilter(&lifetime);
    f.window.close();
    QTRY_COMPARE(ends, 1);
    QCOMPARE(f.toolkit.endCalls(), 0); // no handler of the program ran
}

VEK_TEST(TestWindowLifetime)
#include "tst_windowlifetime.moc"
