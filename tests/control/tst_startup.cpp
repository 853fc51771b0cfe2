/*
 * Checks the state a controller is in once start-up is over, against a recorded serial link and a
 * scripted toolkit instead of real hardware and dialogs. Two tests read that state through the
 * fixture: link settings, stopped timers, panel and menus. The third builds the same parts by
 * hand, because the port's failure has to be arranged before formLoad runs.
 */
#include "ControllerFixture.h"
#include "TestMain.h"

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void opensPortOneDisconnected();
    void menusAfterStartup();
    // Qt Test pairs this with the test of the same name without _data and runs that test once for
    // each row, so the two names must change together.
    void portOneMissingStillOpensWindow_data();
    void portOneMissingStillOpensWindow();
};

void TestStartup::opensPortOneDisconnected() {
    ControllerFixture f;
    QCOMPARE(f.link.commPort(), 1);
    QCOMPARE(f.link.settings(), QStringLiteral("19200,N,8,1"));
    QCOMPARE(f.link.outBufferSize(), 512);
    QVERIFY(f.link.portOpen());
    QCOMPARE(f.link.rThreshold(), 1);
    QVERIFY(f.link.writes().isEmpty());
    QVERIFY(!f.c().tmrCheckLink().isActive());
    QVERIFY(!f.c().tmrGetFilter().isActive());
    QVERIFY(!f.c().tmrFlash().isActive());
    // The intervals are already set while the timers stand still, so starting one later needs no
    // interval.
    QCOMPARE(f.c().tmrCheckLink().objectName(), QStringLiteral("tmrCheckLink"));
    QCOMPARE(f.c().tmrCheckLink().interval(), 20000);
    QCOMPARE(f.c().tmrGetFilter().interval(), 250);
    QCOMPARE(f.c().tmrFlash().interval(), 350);
    QVERIFY(!f.s().connected);
    QCOMPARE(f.s().commPortNumber, 1);
    QCOMPARE(f.s().filterNumber, 0);
    // The blanks count: two before the letters and five after, twelve characters in all.
    QCOMPARE(f.panel().displayText, QStringLiteral("  V E K     "));
    QVERIFY(!f.panel().onButtonVisible);
    QVERIFY(f.panel().offButtonVisible);
    QVERIFY(!f.panel().renameFiltersVisible);
    QVERIFY(!f.panel().defineFiltersVisible);
    QVERIFY(!f.panel().warningVisible);
    QVERIFY(f.toolkit.boxes().isEmpty());
}

void TestStartup::menusAfterStartup() {
    ControllerFixture f;
    const QList<std::tuple<MenuItem, QString, bool>> expected = {
        {MenuItem::Connect, "&Connect", true},
        {MenuItem::Disconnect, "&Disconnect", false},
        {MenuItem::Exit, "E&xit", true},
        {MenuItem::WheelID, "Wheel I.D.= '?'", false},
        {MenuItem::Filter1, "1=FILTER 1", false},
        {MenuItem::Filter2, "2=FILTER 2", false},
        {MenuItem::Filter3, "3=FILTER 3", false},
        {MenuItem::Filter4, "4=FILTER 4", false},
        {MenuItem::Filter5, "5=FILTER 5", false},
        {MenuItem::Home, "&Home", false},
        {MenuItem::SelectCommPort, "Select Comm &Port", true},
        {MenuItem::ReadFilterData, "&Read Filter Data", false},
        {MenuItem::SetupFilters, "&Setup Filters", false},
        {MenuItem::AboutBox, "&About . . .", true},
    };
    // QCOMPARE leaves the function at the first mismatch, so entries after a wrong one go
    // unchecked in that run.
    for (const auto& [item, caption, enabled] : expected) {
        QCOMPARE(f.menu(item).caption, caption);
        QCOMPARE(f.menu(item).enabled, enabled);
    }
}

void TestStartup::portOneMissingStillOpensWindow_data() {
    QTest::addColumn<bool>("atOpen");
    // The number is both the error injected and the start expected of the message: 8002 in, a
    // prompt beginning "8002" out.
    QTest::addColumn<int>("number");
    QTest::newRow("no such port") << false << 8002;
    QTest::newRow("port busy when opened") << true << 8005;
}

// Instead of ending the program, the error is reported and the window opens with the port
// closed, so that another port can be chosen.
void TestStartup::portOneMissingStillOpensWindow() {
    QFETCH(bool, atOpen);
    QFETCH(int, number);
    // Declared before the controller, which is given both, so they are destroyed after it.
    RecordingLink link;
    ScriptedToolkit toolkit;
    if (atOpen)
        link.failOpenOnly(1, number);
    else
        link.failPort(1, number);
    Controller c(link, toolkit);
    c.formLoad();
    // Must come before the calls to first(), which need a list that is not empty.
    QCOMPARE(toolkit.boxes().size(), 1);
    QCOMPARE(toolkit.boxes().first().kind, ScriptedToolkit::Kind::Error);
    QVERIFY(toolkit.boxes().first().prompt.startsWith(QString::number(number)));
    QCOMPARE(toolkit.endCalls(), 0);
    QVERIFY(!link.portOpen());
    // The threshold is set even though opening failed: the error does not cut the link's setup
    // short.
    QCOMPARE(link.rThreshold(), 1);
    QVERIFY(link.writes().isEmpty());
    QCOMPARE(c.panel().menus[int(MenuItem::Connect)].enabled, true);
    QCOMPARE(c.panel().menus[int(MenuItem::Filter1)].caption, QStringLiteral("1=FILTER 1"));
    QVERIFY(!c.tmrCheckLink().isActive());
}

VEK_TEST(TestStartup)
#include "tst_startup.moc"
