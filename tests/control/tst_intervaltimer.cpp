// The panel's timer keeps QTimer's behaviour where the controller relies on it: it repeats,
// a stop or a new start drops a tick already due, and a start of a running timer counts the
// interval again from then.

#include "TestMain.h"
#include "control/IntervalTimer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

class TestIntervalTimer : public QObject {
    Q_OBJECT
private slots:
    void repeatsUntilStopped();
    void aTickAlreadyDueIsDropped_data();
    void aTickAlreadyDueIsDropped();
    void startAgainCountsFromThen();
};

void TestIntervalTimer::repeatsUntilStopped() {
    IntervalTimer timer;
    timer.setInterval(20ms);
    QCOMPARE(timer.interval(), 20);
    QSignalSpy ticks(&timer, &IntervalTimer::timeout);
    timer.start();
    QVERIFY(timer.isActive());
    QTRY_VERIFY(ticks.size() >= 3);
    timer.stop();
    QVERIFY(!timer.isActive());
}

void TestIntervalTimer::aTickAlreadyDueIsDropped_data() {
    QTest::addColumn<bool>("restarted");
    QTest::newRow("stopped") << false;
    // Still active, so only setting the timer again, not its active flag, drops the tick.
    QTest::newRow("started again with a longer interval") << true;
}

// The expiry has happened but the event loop has not handled it yet: after a stop, or a new
// start, that tick must not arrive.
void TestIntervalTimer::aTickAlreadyDueIsDropped() {
    QFETCH(bool, restarted);
    IntervalTimer timer;
    timer.setInterval(1ms);
    QSignalSpy ticks(&timer, &IntervalTimer::timeout);
    timer.start();
    QElapsedTimer busy; // no event loop: the expiry waits to be handled
    busy.start();
    while (busy.elapsed() < 10) {
    }
    if (restarted) {
        timer.setInterval(1000ms);
        timer.start();
    } else {
        timer.stop();
    }
    QTest::qWait(50);
    QCOMPARE(ticks.size(), 0);
}

void TestIntervalTimer::startAgainCountsFromThen() {
    IntervalTimer timer;
    timer.setInterval(1000ms);
    QSignalSpy ticks(&timer, &IntervalTimer::timeout);
    timer.start();
    QTest::qWait(600);
    timer.start();
    QTest::qWait(600); // past the first start's tick
    QCOMPARE(ticks.size(), 0);
    QTRY_COMPARE(ticks.size(), 1);
}

VEK_TEST(TestIntervalTimer)
#include "tst_intervaltimer.moc"
