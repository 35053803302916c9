// The recording tab driven by the real recording engine: a recording followed
// live, stopped from the panel, and played once its audio has been merged.

#include "views/recording_tab_view.h"

#include "core/design/design_text.h"
#include "core/design/focus_stealing_text_field.h"
#include "core/design/native_text_field.h"
#include "platform/audio_playback/null_audio_output.h"
#include "tests/pipeline/recording_fixture.h"
#include "tests/views/scripted_recorder.h"
#include "tests/views/view_test_support.h"
#include "views/recording_engine_controls.h"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tandro {
namespace {

using namespace std::chrono_literals;

TEST(RecordingTabEngineTest, FollowsARecordingThenPlaysItsMergedAudio) {
    test::RecordingWorld world;
    RecordingEngineControls controls(*world.engine);
    test::ManualClock clock;
    test::ManualScheduler steps;

    world.engine->start(QStringLiteral("Weekly"));
    ASSERT_TRUE(world.engine->currentMeeting());
    RecordingTabView::Services services;
    services.recorder = &controls;
    services.durationMonitor = &world.durationMonitor;
    services.levelMonitor = &world.levelMonitor;
    services.tickers = clock.factory();
    services.scheduler = steps.scheduler();
    services.makePlayer = [](const std::filesystem::path& file) {
        return AudioPlayer::open(file, std::make_unique<NullAudioOutput>());
    };
    RecordingTabView tab(*world.engine->currentMeeting(), services);
    tab.resize(760, 800);
    tab.show();

    world.run(2.0);
    LiveRecordingPanel* panel = tab.liveRecordingPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->clock()->text(), "00:00:02");
    QTest::mouseClick(panel->bookmarkButton(), Qt::LeftButton);
    EXPECT_EQ(panel->bookmarkCounter()->text(), "1 bookmark");
    EXPECT_TRUE(panel->showBookmarkCheck());
    QTest::keyClicks(panel->nameField()->field(), "Budget review ");
    world.run(2.5);
    EXPECT_EQ(world.engine->currentMeeting()->title, "Budget review");
    EXPECT_EQ(world.engine->pendingTitle(), "Budget review");

    QTest::mouseClick(panel->stopButton(), Qt::LeftButton);
    EXPECT_EQ(world.engine->state(), RecordingState::idle);
    const auto handed = world.library->selectedMeeting();
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->title, "Budget review");
    ASSERT_EQ(handed->bookmarks.size(), 1);
    EXPECT_EQ(handed->bookmarks[0].timestampSeconds, 2);

    // The host shows the library's copy; the audio is merged in the background.
    tab.setMeeting(*handed);
    ASSERT_TRUE(world.waitForFinalizing());
    ASSERT_TRUE(std::filesystem::exists(handed->folderURL / "audio.m4a"));
    if (!tab.player()) clock.fire(RecordingTabView::kAudioCheckInterval);
    ASSERT_NE(tab.player(), nullptr);
    EXPECT_NEAR(tab.duration(), 4.5, 0.2);
    EXPECT_TRUE(tab.playerCard()->isVisible());
    EXPECT_TRUE(tab.bookmarksCard()->isVisible());
    QTest::mouseClick(tab.bookmarkJumpButtons()[0], Qt::LeftButton);
    EXPECT_DOUBLE_EQ(tab.playbackTime(), 2.0);
    ASSERT_TRUE(test::processEventsUntil([&] { return !tab.isWaveformLoading(); }));
    EXPECT_EQ(tab.waveformHeights().size(), 120u);
    test::render(&tab, "recording-tab-after-engine-stop");
}

}  // namespace
}  // namespace tandro
