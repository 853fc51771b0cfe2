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

// The first tick comes a whole interval after the second start, not 400 ms after it as the
// first start would have it; a busy machine can only make it later.
void TestIntervalTimer::startAgainCountsFromThen() {
    IntervalTimer timer;
    timer.setInterval(1000ms);
    QElapsedTimer sinceRestart;
    qint64 firstTick = -1;
    connect(&timer, &IntervalTimer::timeout, this, [&] {
        if (firstTick < 0)
            firstTick = sinceRestart.elapsed();
    });
    timer.start();
    QTest::qWait(600);
    timer.start();
    sinceRestart.start();
    QTRY_VERIFY_WITH_TIMEOUT(firstTick >= 0, 5000);
    QVERIFY2(firstTick >= 999, qPrintable(QString::number(firstTick)));
}

VEK_TEST(TestIntervalTimer)
#include "tst_intervaltimer.moc"
