// The recording tab driven by the real recording engine: a recording followed
// live, stopped from the panel, and played once its audio has been merged; a
// recording whose files can no longer be written, stopped with its reason.

#include "views/recording_tab_view.h"

#include "core/design/design_text.h"
#include "core/design/focus_stealing_text_field.h"
#include "core/design/native_text_field.h"
#include "platform/audio_playback/null_audio_output.h"
#include "tests/pipeline/recording_fixture.h"
#include "tests/views/scripted_recorder.h"
#include "tests/views/view_test_support.h"
#include "views/meeting_detail_view.h"
#include "views/meeting_notice_view.h"
#include "views/rename_popover.h"
#include "views/recording_engine_controls.h"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tandro {
namespace {

using namespace std::chrono_literals;

// Plays one recording through its whole life. World.run feeds the engine 2.0 and then 2.5 seconds,
// while the tab's own timers stand still unless the test fires them through the manual clock.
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
        // A null output takes the place of a sound device, so the merged file can be opened and
        // sought on a machine without one.
        return AudioPlayer::open(file, std::make_unique<NullAudioOutput>());
    };
    RecordingTabView tab(*world.engine->currentMeeting(), services);
    tab.resize(760, 800);
    tab.show();

    world.run(2.0);
    LiveRecordingPanel* panel = tab.liveRecordingPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->clock()->text(), "00:00:02");
    // Clicked after 2.0 seconds of audio, so this bookmark must carry timestamp 2 in the library
    // and later be the target of the jump.
    QTest::mouseClick(panel->bookmarkButton(), Qt::LeftButton);
    EXPECT_EQ(panel->bookmarkCounter()->text(), "1 bookmark");
    EXPECT_TRUE(panel->showBookmarkCheck());
    // The typed name ends in a space, and the title expected in the engine has none. The 2.5
    // seconds run next also give the edit time to arrive before it is checked.
    QTest::keyClicks(panel->nameField()->field(), "Budget review ");
    world.run(2.5);
    EXPECT_EQ(world.engine->currentMeeting()->title, "Budget review");
    EXPECT_EQ(world.engine->pendingTitle(), "Budget review");

    QTest::mouseClick(panel->stopButton(), Qt::LeftButton);
    EXPECT_EQ(world.engine->state(), RecordingState::idle);
    // The library must already hold the stopped meeting when the click returns; no events are run
    // in between. The copy taken here has the new title and the bookmark.
    const auto handed = world.library->selectedMeeting();
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->title, "Budget review");
    ASSERT_EQ(handed->bookmarks.size(), 1);
    EXPECT_EQ(handed->bookmarks[0].timestampSeconds, 2);

    // The host shows the library's copy; the audio is merged in the background.
    tab.setMeeting(*handed);
    ASSERT_TRUE(world.waitForFinalizing());
    ASSERT_TRUE(std::filesystem::exists(handed->folderURL / "audio.m4a"));
    // The tab may have found the merged file already. If it has not, its periodic check is fired
    // by hand, because the manual clock does not advance with real time.
    if (!tab.player()) clock.fire(RecordingTabView::kAudioCheckInterval);
    ASSERT_NE(tab.player(), nullptr);
    // 2.0 and 2.5 seconds were recorded, so the merged file should last about 4.5; the tolerance
    // leaves room for small differences from chunking and encoding.
    EXPECT_NEAR(tab.duration(), 4.5, 0.2);
    EXPECT_TRUE(tab.playerCard()->isVisible());
    EXPECT_TRUE(tab.bookmarksCard()->isVisible());
    QTest::mouseClick(tab.bookmarkJumpButtons()[0], Qt::LeftButton);
    EXPECT_DOUBLE_EQ(tab.playbackTime(), 2.0);
    // The waveform is worked out in the background and its result comes through the event loop, so
    // the count of 120 heights can be checked only after this wait.
    ASSERT_TRUE(test::processEventsUntil([&] { return !tab.isWaveformLoading(); }));
    EXPECT_EQ(tab.waveformHeights().size(), 120u);
    test::render(&tab, "recording-tab-after-engine-stop");
}

// The meeting's folder fills up while it records (its third chunk leads to
// /dev/full): the live panel goes as at Stop, and the meeting's notice in the
// detail view says why, while the meeting is processed and once it is ready.
TEST(RecordingTabEngineTest, AFullDiskEndsTheLivePanelAndTheNoticeSaysWhy) {
    test::RecordingWorld world;
    RecordingEngineControls controls(*world.engine);
    test::ManualClock clock;
    test::ManualScheduler steps;

    world.engine->start(QStringLiteral("Weekly"));
    const Meeting recording = *world.engine->currentMeeting();
    // Every write to /dev/full fails on Linux with "no space left on device". Chunk names count
    // from 0, so chunk_2 is the third. The link is made before any audio is run, so it is in place
    // when the engine gets to that chunk.
    std::filesystem::create_symlink("/dev/full", recording.folderURL / "chunk_2.m4a");
    MeetingDetailView::Services services;
    services.library = world.library.get();
    services.recorder = &controls;
    services.durationMonitor = &world.durationMonitor;
    // The usage callbacks do nothing, so the view can report clicks and page views without any
    // effect outside the test.
    services.usage.trackClick = [](const std::string&, const std::string&) {};
    services.usage.trackPageView = [](const std::string&) {};
    services.tickers = clock.factory();
    services.scheduler = steps.scheduler();
    services.recordingTab.levelMonitor = &world.levelMonitor;
    services.recordingTab.makePlayer = [](const std::filesystem::path& file) {
        return AudioPlayer::open(file, std::make_unique<NullAudioOutput>());
    };
    MeetingDetailView view(recording, services);
    view.resize(900, 800);
    view.show();
    view.selectTab(DetailTab::recording);
    ASSERT_NE(view.findChild<LiveRecordingPanel*>(), nullptr);
    EXPECT_FALSE(view.noticeView()->isVisible());

    // Runs at most 120 steps of 0.1 seconds, 12 seconds of audio, and leaves as soon as the engine
    // is idle. The expected stop at 00:06 lies well inside that. The limit keeps a recording that
    // does not stop from hanging the test; the assertion after the loop then fails.
    for (int step = 0; step < 120 && world.engine->state() != RecordingState::idle; ++step) {
        world.run(0.1);
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(world.engine->state(), RecordingState::idle);
    const auto handed = world.library->selectedMeeting();
    ASSERT_TRUE(handed);
    view.setMeeting(*handed);
    const QString reason = QStringLiteral("The disk is full: recording stopped at 00:06.");
    // Called twice, so the trace names the stage that failed. An ASSERT inside a lambda leaves
    // just the lambda: the test itself goes on after it.
    const auto expectNotice = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(view.findChild<LiveRecordingPanel*>(), nullptr);
        ASSERT_TRUE(view.noticeView()->isVisible());
        EXPECT_EQ(view.noticeView()->notice().kind, MeetingNotice::Kind::failed);
        EXPECT_EQ(view.noticeView()->titleText()->text(), "Recording stopped");
        EXPECT_EQ(view.noticeView()->detailText()->text(), reason);
        EXPECT_TRUE(test::onScreen(view.noticeView()->detailText()));
    };
    expectNotice("while processed");

    ASSERT_TRUE(world.waitForFinalizing());
    world.library->waitForPendingSaves();
    QCoreApplication::processEvents();
    ASSERT_EQ(world.library->selectedMeeting()->status, MeetingStatus::ready);
    // The view shows the copy it was given, so the finished meeting is passed in again. The stop
    // reason must outlast the change of status to ready.
    view.setMeeting(*world.library->selectedMeeting());
    expectNotice("once ready");
    test::render(&view, "detail-recording-stopped-disk-full");
}

}  // namespace
}  // namespace tandro
