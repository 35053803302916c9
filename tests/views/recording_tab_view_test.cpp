/*
 * Checks the recording tab in two steps: first its static rules for times, axis labels, skips and
 * bookmark jumps, then the widget itself over scripted services. The widget tests write files into
 * a temporary meeting folder, build a tab for a Meeting and drive it with clicks and seeks.
 * Playback does not run by itself: a test pulls frames from the null output to move the player,
 * then fires the 100 ms timer so that the display catches up. Waveforms are computed in the
 * background, so tests that need the result first let the event loop deliver it.
 */
#include "views/recording_tab_view.h"

#include "core/audio_level_monitor.h"
#include "core/design/design_text.h"
#include "core/duration_monitor.h"
#include "platform/audio_playback/null_audio_output.h"
#include "tests/platform/audio_playback/audio_fixture_writer.h"
#include "tests/views/scripted_recorder.h"
#include "tests/views/view_test_support.h"
#include "views/file_row.h"
#include "views/speed_selector.h"
#include "views/waveform_scrubber.h"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace tandro {
namespace {

using namespace std::chrono_literals;

TEST(RecordingTabRulesTest, TimesAxisLabelsAndProgress) {
    // Fractions are cut off, not rounded, so 59.9 gives 0:59. Minutes do not roll over into hours:
    // 3725 seconds are 62 minutes and 5 seconds. NaN counts as zero.
    const struct {
        double seconds;
        const char* text;
    } times[] = {{0, "0:00"}, {59.9, "0:59"}, {125, "2:05"}, {3725, "62:05"}, {NAN, "0:00"}};
    for (const auto& c : times) EXPECT_EQ(RecordingTabView::formatTime(c.seconds), c.text) << c.seconds;

    // Five labels split the duration into quarters, each cut down to whole seconds: 23.75 becomes
    // 0:23, 47.5 becomes 0:47 and 71.25 becomes 1:11.
    EXPECT_EQ(RecordingTabView::timeAxisLabels(95), (QStringList{"0:00", "0:23", "0:47", "1:11", "1:35"}));
    // Without a positive duration there is nothing to divide, so a single label remains.
    for (double none : {0.0, -4.0, static_cast<double>(NAN)}) {
        EXPECT_EQ(RecordingTabView::timeAxisLabels(none), QStringList{"0:00"}) << none;
    }
    // A duration of 0, as before any audio is loaded, must give progress 0 and not a division by
    // zero.
    EXPECT_EQ(RecordingTabView::progressOf(12, 0), 0.0);
    EXPECT_EQ(RecordingTabView::progressOf(30, 120), 0.25);
    EXPECT_EQ(RecordingTabView::formatBookmarkTime(125), "2:05");
}

TEST(RecordingTabRulesTest, SkipsAndBookmarkJumpsStayInsideTheRecording) {
    // Both skips move 15 seconds and are held inside the recording: from 10 back gives 0, not -5,
    // and from 85 of 95 forward gives 95, not 100.
    const struct {
        double time, duration, back, forward;
    } skips[] = {{10, 95, 0, 25}, {40, 95, 25, 55}, {85, 95, 70, 95}, {95, 95, 80, 95}};
    for (const auto& c : skips) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(RecordingTabView::skipBackwardTarget(c.time), c.back);
        EXPECT_EQ(RecordingTabView::skipForwardTarget(c.time, c.duration), c.forward);
    }
    // A bookmark past the end is pulled back to the duration. With a duration of 0, every position
    // collapses to 0.
    EXPECT_EQ(RecordingTabView::bookmarkTarget(125, 95), 95);
    EXPECT_EQ(RecordingTabView::bookmarkTarget(30, 95), 30);
    EXPECT_EQ(RecordingTabView::bookmarkTarget(30, 0), 0);
}

class RecordingTabViewTest : public ::testing::Test {
protected:
    // Used both to write the fixtures and to turn seconds into frames in pullSeconds; the two have
    // to agree or the expected positions would be off.
    static constexpr int kRate = 22050;

    RecordingTabViewTest() {
        test::qtApp();
        folder = temp / "meeting";
        std::filesystem::create_directories(folder);
    }

    // Each call makes a new id, so two calls give two different meetings even for the same folder.
    // An empty path means the fixture's own folder.
    Meeting meeting(MeetingStatus status, std::filesystem::path in = {}) const {
        Meeting m;
        m.id = QUuid::createUuid();
        m.title = QStringLiteral("Planning");
        m.folderURL = in.empty() ? folder : in;
        m.status = status;
        return m;
    }

    void writeAudio(const std::filesystem::path& where, double seconds) {
        test::writeMonoFixture(where / "audio.m4a", test::sineTone(seconds, 440, kRate), kRate);
    }

    RecordingTabView::Services services() {
        RecordingTabView::Services s;
        s.recorder = &recorder;
        s.durationMonitor = &duration;
        s.levelMonitor = &levels;
        s.tickers = clock.factory();
        s.scheduler = steps.scheduler();
        s.reveal = [this](const std::filesystem::path& file) { revealed.push_back(file); };
        s.makePlayer = [this](const std::filesystem::path& file) {
            // Counts attempts, including ones where the file cannot be opened, so tests can tell
            // whether a file was tried again.
            ++playersMade;
            auto output = std::make_unique<NullAudioOutput>();
            auto* raw = output.get();
            auto player = AudioPlayer::open(file, std::move(output));
            // The player owns the output; this keeps a borrowed pointer to it. It is set only when
            // opening succeeded, and it is valid only as long as that player lives.
            if (player) out = raw;
            return player;
        };
        return s;
    }

    std::unique_ptr<RecordingTabView> show(const Meeting& m) {
        auto tab = std::make_unique<RecordingTabView>(m, services());
        tab->resize(760, 900);
        tab->show();
        test::settle();
        return tab;
    }

    void waitForWaveform(RecordingTabView& tab) {
        // An ASSERT in a helper returns from the helper alone, so on a timeout the calling test is
        // marked failed but still carries on.
        ASSERT_TRUE(test::processEventsUntil([&] { return !tab.isWaveformLoading(); }));
    }

    // Plays the part of the sound device asking for audio. The seconds are output time: at a rate
    // of 1.5, pulling 0.5 seconds moves the recording on by 0.75.
    void pullSeconds(double seconds) { out->pull(static_cast<std::size_t>(seconds * kRate)); }

    test::TempDir temp;
    std::filesystem::path folder;
    DurationMonitor duration;
    AudioLevelMonitor levels;
    // Takes the duration monitor in its constructor. Members are built in order of declaration, so
    // duration has to stay above this line.
    test::ScriptedRecorder recorder{duration};
    test::ManualClock clock;
    test::ManualScheduler steps;
    std::vector<std::filesystem::path> revealed;
    int playersMade = 0;
    NullAudioOutput* out = nullptr;
};

TEST_F(RecordingTabViewTest, WhileRecordingOnlyTheLivePanelShows) {
    writeAudio(folder, 1.0);  // even with a file in the folder
    const Meeting m = meeting(MeetingStatus::recording);
    recorder.begin(m);
    duration.setSeconds(12);
    auto tab = show(m);
    ASSERT_NE(tab->liveRecordingPanel(), nullptr);
    EXPECT_TRUE(tab->liveRecordingPanel()->isVisible());
    // The file on disk must be left alone during a recording: no player pane, no attempt to open
    // it, and no waveform computed or cached.
    EXPECT_EQ(tab->playerPane(), nullptr);
    EXPECT_EQ(playersMade, 0);
    EXPECT_FALSE(tab->isWaveformLoading());
    EXPECT_FALSE(std::filesystem::exists(folder / "waveform.json"));

    QTest::mouseClick(tab->liveRecordingPanel()->bookmarkButton(), Qt::LeftButton);
    EXPECT_EQ(tab->liveRecordingPanel()->bookmarkCounter()->text(), "1 bookmark");
    EXPECT_TRUE(tab->liveRecordingPanel()->showBookmarkCheck());
    test::render(tab.get(), "recording-tab-live");
}

TEST_F(RecordingTabViewTest, AfterRecordingThePlayerCardFilesAndBookmarksShow) {
    writeAudio(folder, 3.0);
    test::writeFile(folder / "summary.md", "## 📌 Topic\n- Budget\n");
    Meeting m = meeting(MeetingStatus::ready);
    // One bookmark lies inside the 3 seconds and has a label. The other lies far past the end and
    // has none, which tests the fallback text "Bookmark" and the jump to the end.
    m.bookmarks = {Bookmark{QUuid::createUuid(), 1, QStringLiteral("Decision on budget")},
                   Bookmark{QUuid::createUuid(), 125, QString()}};
    auto tab = show(m);
    waitForWaveform(*tab);

    EXPECT_EQ(tab->liveRecordingPanel(), nullptr);
    EXPECT_TRUE(tab->playerCard()->isVisible());
    EXPECT_TRUE(tab->fileList()->isVisible());
    EXPECT_FALSE(tab->missingAudioNotice()->isVisible());
    ASSERT_NE(tab->player(), nullptr);
    EXPECT_NEAR(tab->duration(), 3.0, 0.05);
    EXPECT_EQ(tab->timeDisplayText(), "0:00 / 0:03");
    // Compared with the labels for the duration actually read from the file, because encoding can
    // make it differ slightly from 3.0.
    EXPECT_EQ(tab->shownAxisLabels(), RecordingTabView::timeAxisLabels(tab->duration()));

    // The real waveform replaced the placeholder and was cached.
    ASSERT_EQ(tab->waveformHeights().size(), 120u);
    EXPECT_EQ(tab->scrubber()->heights(), tab->waveformHeights());
    EXPECT_EQ(WaveformHeights::readCache(folder / "waveform.json"), tab->waveformHeights());

    // The list has a row for each expected file, present or not: transcript.md is not written
    // here, so its row must be marked as missing. The test does not write metadata.json either,
    // yet its row is expected to count as existing.
    const QList<FileRow*> rows = tab->fileRows();
    ASSERT_EQ(rows.size(), 4);
    const struct {
        const char* name;
        bool exists;
    } expected[] = {{"audio.m4a", true}, {"transcript.md", false}, {"summary.md", true}, {"metadata.json", true}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rows[i]->name(), expected[i].name);
        EXPECT_EQ(rows[i]->exists(), expected[i].exists) << expected[i].name;
        EXPECT_EQ(rows[i]->url(), folder / expected[i].name);
    }
    QTest::mouseClick(rows[0]->revealButton(), Qt::LeftButton);
    EXPECT_EQ(revealed, (std::vector<std::filesystem::path>{folder / "audio.m4a"}));

    ASSERT_TRUE(tab->bookmarksCard()->isVisible());
    ASSERT_EQ(tab->bookmarkRows().size(), 2);
    const auto texts = [](QWidget* row) {
        QStringList all;
        for (auto* text : row->findChildren<DesignText*>()) all << text->text();
        return all;
    };
    EXPECT_EQ(texts(tab->bookmarkRows()[0]), (QStringList{"0:01", "Decision on budget"}));
    EXPECT_EQ(texts(tab->bookmarkRows()[1]), (QStringList{"2:05", "Bookmark"}));
    test::render(tab.get(), "recording-tab-player");

    // A bookmark beyond the end of the audio lands on the end, not past it.
    QTest::mouseClick(tab->bookmarkJumpButtons()[1], Qt::LeftButton);
    EXPECT_DOUBLE_EQ(tab->playbackTime(), tab->duration());
    EXPECT_DOUBLE_EQ(tab->progress(), 1.0);
    QTest::mouseClick(tab->bookmarkJumpButtons()[0], Qt::LeftButton);
    EXPECT_DOUBLE_EQ(tab->playbackTime(), 1.0);
    EXPECT_DOUBLE_EQ(tab->player()->currentTime(), 1.0);
    EXPECT_FALSE(tab->isPlaying());  // jumps neither start nor stop playback
}

// Each start of playback brings a 100 ms timer with it and each pause ends it. A leftover timer
// would update the display twice per tick, which is why the count is checked after every click.
TEST_F(RecordingTabViewTest, PlayPauseKeepOneTimerAndTheEndTurnsThePlayButtonBack) {
    writeAudio(folder, 2.0);
    auto tab = show(meeting(MeetingStatus::ready));
    ASSERT_NE(out, nullptr);

    QTest::mouseClick(tab->playButton(), Qt::LeftButton);
    EXPECT_TRUE(tab->isPlaying());
    EXPECT_TRUE(out->isRunning());
    EXPECT_EQ(clock.running(100ms), 1);
    // Pulling moves the player, and the display is then brought up to date by the tick. Half a
    // second still reads 0:00, since the time text drops fractions.
    pullSeconds(0.5);
    clock.fire(100ms);
    EXPECT_NEAR(tab->playbackTime(), 0.5, 0.01);
    EXPECT_EQ(tab->timeDisplayText(), "0:00 / 0:02");

    // Pause stops the timer; pause then play several times still leaves one timer.
    for (int i = 0; i < 3; ++i) {
        QTest::mouseClick(tab->playButton(), Qt::LeftButton);
        EXPECT_FALSE(tab->isPlaying());
        EXPECT_EQ(clock.running(100ms), 0);
        QTest::mouseClick(tab->playButton(), Qt::LeftButton);
        EXPECT_EQ(clock.running(100ms), 1);
    }
    // fire returns how many timers it ran, so 1 shows that the repeated pausing left no second one
    // behind.
    EXPECT_EQ(clock.fire(100ms), 1);

    // 1.5× applies at once while playing.
    QTest::mouseClick(tab->speedSelector()->segment(PlaybackRate::fast2), Qt::LeftButton);
    EXPECT_EQ(tab->playbackRate(), PlaybackRate::fast2);
    EXPECT_FLOAT_EQ(tab->player()->rate(), 1.5f);
    pullSeconds(0.5);
    clock.fire(100ms);
    // The first half second played at normal speed and the second at 1.5, which adds 0.5 × 1.5 =
    // 0.75 and gives 1.25.
    EXPECT_NEAR(tab->playbackTime(), 0.5 + 0.75, 0.02);

    // Run to the end: within one tick the play symbol is back and the timer ends.
    while (out->isRunning()) out->pull(1024);
    clock.fire(100ms);
    EXPECT_FALSE(tab->isPlaying());
    EXPECT_EQ(clock.running(100ms), 0);
    // At the end the display must stand exactly on the duration, not on the last position seen by
    // an earlier tick.
    EXPECT_DOUBLE_EQ(tab->playbackTime(), tab->duration());
    EXPECT_EQ(tab->timeDisplayText(), "0:02 / 0:02");
}

TEST_F(RecordingTabViewTest, SkipsAndScrubbingMoveThePositionWithoutStartingPlayback) {
    writeAudio(folder, 30.0);
    auto tab = show(meeting(MeetingStatus::ready));
    ASSERT_NE(tab->player(), nullptr);

    // A drag to a third of the scrubber's width must land on a third of the duration, about 10 of
    // the 30 seconds, in both the display and the player.
    tab->scrubber()->handleDrag(QPointF(tab->scrubber()->controlSize().width() / 3.0, 40));
    EXPECT_NEAR(tab->playbackTime(), tab->duration() / 3, 0.05);
    EXPECT_NEAR(tab->player()->currentTime(), tab->playbackTime(), 1e-9);
    // seek takes a fraction of the duration, so 10 seconds are passed as 10 / duration. Going back
    // 15 from there stops at 0.
    tab->seek(10.0 / tab->duration());
    QTest::mouseClick(tab->skipBackwardButton(), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(tab->playbackTime(), 0.0);
    // From 10 seconds before the end, a skip of 15 would run past it and has to stop at the
    // duration.
    tab->seek((tab->duration() - 10) / tab->duration());
    QTest::mouseClick(tab->skipForwardButton(), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(tab->playbackTime(), tab->duration());
    EXPECT_FALSE(tab->isPlaying());
    EXPECT_FALSE(tab->player()->isPlaying());

    // Choosing a speed while paused is applied at the next start.
    QTest::mouseClick(tab->speedSelector()->segment(PlaybackRate::slow), Qt::LeftButton);
    tab->seek(0);
    QTest::mouseClick(tab->playButton(), Qt::LeftButton);
    EXPECT_FLOAT_EQ(tab->player()->rate(), 0.75f);
    pullSeconds(1.0);
    clock.fire(100ms);
    // One second of output at a rate of 0.75 covers 0.75 seconds of the recording.
    EXPECT_NEAR(tab->playbackTime(), 0.75, 0.02);

    // Leaving the tab stops playback; the player stays.
    tab->hide();
    EXPECT_FALSE(tab->isPlaying());
    EXPECT_FALSE(tab->player()->isPlaying());
    EXPECT_EQ(clock.running(100ms), 0);

    // Shown again, the new player starts where the display stands.
    const int made = playersMade;
    // Showing the tab opens the file again, so pointers to the earlier player or its output must
    // not be used from here on. The fixture's out now refers to the new one.
    tab->show();
    EXPECT_EQ(playersMade, made + 1);
    EXPECT_NEAR(tab->player()->currentTime(), 0.75, 0.02);
    EXPECT_DOUBLE_EQ(tab->playbackTime(), tab->player()->currentTime());
}

TEST_F(RecordingTabViewTest, MissingAudioShowsTheNoticeUntilTheStoppedRecordingsFileAppears) {
    // The bookmark is there to show that the bookmarks card does not depend on the audio: it must
    // be visible while the file is still missing.
    Meeting m = meeting(MeetingStatus::recording);
    m.bookmarks = {Bookmark{QUuid::createUuid(), 4, QString()}};
    recorder.begin(m);
    auto tab = show(m);
    ASSERT_NE(tab->liveRecordingPanel(), nullptr);

    // The recording stops while the tab is shown; the audio is still being merged.
    recorder.stop();
    m.status = MeetingStatus::transcribing;
    // Changing the local copy does not reach the tab, which has to be handed the meeting again.
    // The id is the same, so this is still the same meeting with a new status.
    tab->setMeeting(m);
    test::settle();
    EXPECT_EQ(tab->liveRecordingPanel(), nullptr);
    EXPECT_TRUE(tab->missingAudioNotice()->isVisible());
    EXPECT_FALSE(tab->playerCard()->isVisible());
    EXPECT_FALSE(tab->fileList()->isVisible());
    EXPECT_TRUE(tab->bookmarksCard()->isVisible());
    EXPECT_EQ(tab->player(), nullptr);
    test::render(tab.get(), "recording-tab-missing-audio");

    // The 1000 ms timer looks for the audio file. A check that finds nothing must leave it
    // running, or the file written next would not be noticed.
    clock.fire(1000ms);  // still no file
    EXPECT_EQ(tab->player(), nullptr);
    writeAudio(folder, 1.0);
    clock.fire(1000ms);
    ASSERT_NE(tab->player(), nullptr);
    EXPECT_TRUE(tab->playerCard()->isVisible());
    EXPECT_FALSE(tab->missingAudioNotice()->isVisible());
    EXPECT_NEAR(tab->duration(), 1.0, 0.05);
    waitForWaveform(*tab);
    EXPECT_EQ(tab->waveformHeights().size(), 120u);
    EXPECT_EQ(clock.running(1000ms), 0);  // nothing more to look for
}

TEST_F(RecordingTabViewTest, UnusableCachesAreRecomputedAndResultsLandOnlyOnTheirMeeting) {
    // A cache of 90 numbers is not enough for 120 bars: recomputed and replaced.
    writeAudio(folder, 2.0);
    std::string ninety = "[";
    // Builds a valid JSON array, with a comma before every number but the first, so the cache is
    // turned down for its length and not for its syntax.
    for (int i = 0; i < 90; ++i) ninety += (i ? ",0.5" : "0.5");
    test::writeFile(folder / "waveform.json", ninety + "]");
    const auto other = temp / "other";
    std::filesystem::create_directories(other);
    const std::vector<double> otherHeights(120, 0.25);
    ASSERT_TRUE(WaveformHeights::writeCache(other / "waveform.json", otherHeights));

    // Built without the show helper, which settles after showing: the result could then arrive
    // before the switch to the other meeting that this test is about.
    auto tab = std::make_unique<RecordingTabView>(meeting(MeetingStatus::ready), services());
    tab->show();  // starts the computation; its result comes through the event loop
    ASSERT_TRUE(tab->isWaveformLoading());
    // The tab switches meetings before the computation for the first one returns.
    tab->setMeeting(meeting(MeetingStatus::ready, other));
    // The second meeting's heights come from its own cache, so they are there as soon as
    // setMeeting returns. The late result for the first meeting must not replace them.
    EXPECT_EQ(tab->waveformHeights(), otherHeights);
    waitForWaveform(*tab);
    EXPECT_EQ(tab->waveformHeights(), otherHeights);
    // The first meeting's cache still got its own 120 heights.
    const auto cached = WaveformHeights::readCache(folder / "waveform.json");
    ASSERT_TRUE(cached.has_value());
    EXPECT_NE(*cached, otherHeights);
    // The second meeting has no audio: its notice shows and no player is kept from the first.
    EXPECT_EQ(tab->player(), nullptr);
    EXPECT_TRUE(tab->missingAudioNotice()->isVisible());
}

TEST_F(RecordingTabViewTest, AnUnplayableAudioFileShowsTheCardWithoutAPlayerAndIsNotRetried) {
    test::writeFile(folder / "audio.m4a", "not audio");
    auto tab = show(meeting(MeetingStatus::ready));
    waitForWaveform(*tab);
    EXPECT_EQ(tab->player(), nullptr);
    // The file exists, so it is tried once; the failed attempt is counted as well.
    EXPECT_EQ(playersMade, 1);
    EXPECT_TRUE(tab->playerCard()->isVisible());
    EXPECT_EQ(tab->timeDisplayText(), "0:00 / 0:00");
    EXPECT_EQ(tab->shownAxisLabels(), QStringList{"0:00"});
    EXPECT_TRUE(tab->waveformHeights().empty());  // the placeholder stays
    EXPECT_EQ(tab->scrubber()->heights(), RecordingTabView::placeholderWaveformHeights());
    EXPECT_FALSE(std::filesystem::exists(folder / "waveform.json"));
    // isVisibleTo asks whether the notice would show whenever the tab does, so the answer does not
    // depend on the tab being on screen.
    EXPECT_FALSE(tab->playbackNotice()->isVisibleTo(tab.get()));
    QTest::mouseClick(tab->playButton(), Qt::LeftButton);
    EXPECT_FALSE(tab->isPlaying());
    // Pressing play says why nothing plays.
    EXPECT_TRUE(tab->playbackNotice()->isVisibleTo(tab.get()));
    // Rebuilding the content must not open the same broken file again, so the count stays at 1.
    tab->rebuildContent();
    EXPECT_EQ(playersMade, 1);
}

// Play with no usable audio output: nothing plays and a short notice says so;
// once an output works, playback starts and the notice goes.
TEST_F(RecordingTabViewTest, PlayWithoutAUsableOutputShowsANotice) {
    struct SwitchableOutput : AudioOutput {
        // Points at the test's flag and is read at each start, so changing the flag between two
        // clicks changes the outcome for the same player.
        bool* works;
        explicit SwitchableOutput(bool* w) : works(w) {}
        bool start(int, int, Render) override { return *works; }
        void stop() override {}
    };
    // Declared before the tab, so it is destroyed after it: the output inside the tab's player
    // keeps a pointer to this flag.
    bool outputWorks = false;
    writeAudio(folder, 1.0);
    RecordingTabView::Services s = services();
    // Replaces just the player factory of the fixture's services. The fixture's out and
    // playersMade are therefore not updated in this test.
    s.makePlayer = [&outputWorks](const std::filesystem::path& file) {
        return AudioPlayer::open(file, std::make_unique<SwitchableOutput>(&outputWorks));
    };
    auto tab = std::make_unique<RecordingTabView>(meeting(MeetingStatus::ready), s);
    tab->resize(760, 900);
    tab->show();
    test::settle();
    waitForWaveform(*tab);
    ASSERT_NE(tab->player(), nullptr);
    QTest::mouseClick(tab->playButton(), Qt::LeftButton);
    EXPECT_FALSE(tab->isPlaying());
    EXPECT_TRUE(tab->playbackNotice()->isVisibleTo(tab.get()));
    EXPECT_EQ(tab->playbackNotice()->text(), QString::fromUtf8(RecordingTabView::kPlaybackNotice));
    test::render(tab.get(), "recording-tab-no-output");
    outputWorks = true;
    // The second press must try the output again and not remember the earlier failure; the player
    // is not rebuilt by the test in between.
    QTest::mouseClick(tab->playButton(), Qt::LeftButton);
    EXPECT_TRUE(tab->isPlaying());
    EXPECT_FALSE(tab->playbackNotice()->isVisibleTo(tab.get()));
    QTest::mouseClick(tab->playButton(), Qt::LeftButton);  // pause
}

}  // namespace
}  // namespace tandro
