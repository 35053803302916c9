/*
 * Checks that the shared monitors read zero and that each write to a fresh monitor emits its
 * change signal with the written value, even when the value stays the same.
 */
#include "core/audio_level_monitor.h"
#include "core/duration_monitor.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "tests/support/qt_test_app.h"

namespace tandro {
namespace {

TEST(MonitorsTest, SharedMonitorsStartAtZero) {
    test::qtApp();
    EXPECT_EQ(AudioLevelMonitor::shared().level(), 0.0f);
    EXPECT_EQ(DurationMonitor::shared().seconds(), 0.0);
    // Equal addresses show that repeated calls return one and the same object.
    EXPECT_EQ(&AudioLevelMonitor::shared(), &AudioLevelMonitor::shared());
    EXPECT_EQ(&DurationMonitor::shared(), &DurationMonitor::shared());
}

TEST(MonitorsTest, EveryWriteNotifiesAlsoWhenEqual) {
    test::qtApp();
    AudioLevelMonitor level;
    DurationMonitor duration;
    QSignalSpy levelSpy(&level, &AudioLevelMonitor::levelChanged);
    QSignalSpy durationSpy(&duration, &DurationMonitor::secondsChanged);

    level.setLevel(0.5f);
    level.setLevel(0.5f);
    level.setLevel(0.0f);
    // A setter that skipped equal values would emit once for 0.0, 0.5, 0.5 instead of three times.
    duration.setSeconds(0.0);
    duration.setSeconds(0.5);
    duration.setSeconds(0.5);

    // A fatal check, because `at(1)` below needs the entry to exist.
    ASSERT_EQ(levelSpy.count(), 3);
    EXPECT_EQ(levelSpy.at(1).at(0).toFloat(), 0.5f);
    EXPECT_EQ(level.level(), 0.0f);
    ASSERT_EQ(durationSpy.count(), 3);
    EXPECT_EQ(durationSpy.at(2).at(0).toDouble(), 0.5);
    EXPECT_EQ(duration.seconds(), 0.5);
}

}  // namespace
}  // namespace tandro
