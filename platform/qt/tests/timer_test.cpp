#include "platform/qt/timer.h"

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

namespace platform::qt {
namespace {

// Long enough for several ticks of a 5 ms timer.
constexpr int kQuietMs = 60;
// Upper bound for a tick that must come.
constexpr int kTickWaitMs = 60000;

TEST(Timer, IntervalZeroStopsWithoutDisabling) {
    int ticks = 0;
    Timer timer([&] { ++ticks; }, 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks > 0; }, kTickWaitMs));

    timer.set_interval(0);
    EXPECT_TRUE(timer.enabled());
    EXPECT_FALSE(timer.running());
    const int stopped_at = ticks;
    QTest::qWait(kQuietMs);
    EXPECT_EQ(ticks, stopped_at);

    timer.set_interval(5);  // still enabled: runs again
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks > stopped_at; }, kTickWaitMs));
}

TEST(Timer, DisabledTimerWaitsForEnable) {
    int ticks = 0;
    Timer timer([&] { ++ticks; }, 5, false);
    QTest::qWait(kQuietMs);
    EXPECT_EQ(ticks, 0);
    EXPECT_FALSE(timer.running());

    timer.set_enabled(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks > 0; }, kTickWaitMs));
}

TEST(Timer, EnabledWithIntervalZeroNeverFires) {
    int ticks = 0;
    Timer timer([&] { ++ticks; }, 0, true);
    QTest::qWait(kQuietMs);
    EXPECT_EQ(ticks, 0);
    EXPECT_FALSE(timer.running());
}

// The finisher's pattern: the handler disables its own timer and runs once.
TEST(Timer, HandlerThatDisablesItsTimerRunsOnce) {
    int ticks = 0;
    Timer* self = nullptr;
    Timer timer([&] { self->set_enabled(false); ++ticks; }, 5, false);
    self = &timer;
    timer.set_enabled(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks > 0; }, kTickWaitMs));
    QTest::qWait(kQuietMs);
    EXPECT_EQ(ticks, 1);
}

// The watchdog's pattern: restarting keeps a long interval from elapsing.
TEST(Timer, RestartPostponesTheTick) {
    // Restarted every 20 ms for longer than its 1000 ms interval: every tick comes a whole
    // interval after the last restart, however far a loaded machine stretches a gap.
    constexpr int kIntervalMs = 1000;
    constexpr int kGapMs = 20;
    constexpr int kClockSlackMs = 5;
    QElapsedTimer since_restart;
    int ticks = 0;
    qint64 shortest = kIntervalMs;  // least time from a restart to a tick
    Timer timer([&] {
        ++ticks;
        if (since_restart.elapsed() < shortest) shortest = since_restart.elapsed();
    }, kIntervalMs);
    since_restart.start();
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < kIntervalMs * 3 / 2) {
        QTest::qWait(kGapMs);
        timer.restart();
        since_restart.restart();
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks > 0; }, kTickWaitMs));
    EXPECT_GE(shortest, kIntervalMs - kClockSlackMs);
}

}  // namespace
}  // namespace platform::qt
