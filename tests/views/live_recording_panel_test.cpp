#include "views/live_recording_panel.h"

#include "core/audio_level_monitor.h"
#include "core/design/design_text.h"
#include "core/design/focus_stealing_text_field.h"
#include "core/design/native_text_field.h"
#include "core/design/recording_waveform_view.h"
#include "core/design/tq_save_checkmark.h"
#include "tests/views/scripted_recorder.h"
#include "views/microphone_notice.h"
#include "views/system_audio_notice.h"
#include "tests/views/view_test_support.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace tandro {
namespace {

using namespace std::chrono_literals;

TEST(LiveRecordingPanelRulesTest, ElapsedTimeAndCounters) {
    const struct {
        double seconds;
        const char* text;
    } clocks[] = {{0, "00:00:00"}, {59, "00:00:59"},     {59.9, "00:00:59"}, {3599, "00:59:59"},
                  {3600, "01:00:00"}, {3725, "01:02:05"}, {-3, "00:00:00"}};
    for (const auto& c : clocks) EXPECT_EQ(LiveRecordingPanel::formatElapsed(c.seconds), c.text) << c.seconds;

    const struct {
        qsizetype count;
        const char* noun;
        const char* text;
    } counters[] = {{0, "bookmark", ""}, {1, "bookmark", "1 bookmark"}, {2, "bookmark", "2 bookmarks"},
                    {1, "note", "1 note"}, {3, "note", "3 notes"}};
    for (const auto& c : counters) {
        EXPECT_EQ(LiveRecordingPanel::counterText(c.count, c.noun), c.text) << c.count << c.noun;
    }
}

class LiveRecordingPanelTest : public ::testing::Test {
protected:
    LiveRecordingPanelTest() {
        test::qtApp();
        meeting.id = QUuid::createUuid();
        meeting.title = QStringLiteral("Meeting \u2014 Mar 4 at 2:05 PM");
        meeting.status = MeetingStatus::recording;
        recorder.begin(meeting);
        duration.setSeconds(65.5);
    }

    std::unique_ptr<LiveRecordingPanel> makePanel() {
        auto panel = std::make_unique<LiveRecordingPanel>(meeting, recorder, duration, levels, nullptr,
                                                          steps.scheduler());
        panel->resize(720, 640);
        panel->show();
        test::settle();
        return panel;
    }

    Meeting meeting;
    DurationMonitor duration;
    AudioLevelMonitor levels;
    test::ScriptedRecorder recorder{duration};
    test::ManualScheduler steps;
};

TEST_F(LiveRecordingPanelTest, ClockCountersAndConfirmationsFollowTheRecorder) {
    auto panel = makePanel();
    EXPECT_EQ(panel->clock()->text(), "00:01:05");
    duration.setSeconds(3725);
    EXPECT_EQ(panel->clock()->text(), "01:02:05");
    EXPECT_FALSE(panel->bookmarkCounter()->isVisible());
    EXPECT_FALSE(panel->noteCounter()->isVisible());
    EXPECT_EQ(panel->footnote()->text(), "Audio saves automatically every 3 seconds");

    QTest::mouseClick(panel->bookmarkButton(), Qt::LeftButton);
    EXPECT_EQ(panel->bookmarkCounter()->text(), "1 bookmark");
    EXPECT_TRUE(panel->bookmarkCounter()->isVisible());
    ASSERT_EQ(recorder.currentMeeting()->bookmarks.size(), 1);
    EXPECT_EQ(recorder.currentMeeting()->bookmarks[0].timestampSeconds, 3725);
    EXPECT_TRUE(panel->showBookmarkCheck());
    EXPECT_TRUE(panel->bookmarkCheck()->isVisible());
    QTest::mouseClick(panel->bookmarkButton(), Qt::LeftButton);
    EXPECT_EQ(panel->bookmarkCounter()->text(), "2 bookmarks");
    test::render(panel.get(), "live-panel-bookmarked");

    // Each press queued its own 1.1 s step; the first clears the mark.
    EXPECT_EQ(steps.run(1100ms), 2);
    EXPECT_FALSE(panel->showBookmarkCheck());
    EXPECT_FALSE(panel->bookmarkCheck()->isVisible());
}

TEST_F(LiveRecordingPanelTest, QuickNotesAreConfirmedOnlyWhenTheRecorderTookThem) {
    auto panel = makePanel();
    EXPECT_FALSE(panel->noteRow()->isVisible());
    QTest::mouseClick(panel->quickNoteButton(), Qt::LeftButton);
    EXPECT_TRUE(panel->showNoteInput());
    EXPECT_TRUE(panel->noteRow()->isVisible());
    EXPECT_EQ(panel->noteField()->placeholderText(), QStringLiteral("Add a note at 00:01:05\u2026"));
    EXPECT_EQ(steps.run(50ms), 1);  // the delayed focus step
    EXPECT_EQ(QApplication::focusWidget(), panel->noteField());

    EXPECT_FALSE(panel->sendButton()->isEnabled());
    QTest::keyClicks(panel->noteField(), "   ");
    EXPECT_TRUE(panel->sendButton()->isEnabled());  // spaces enable it
    QTest::keyClick(panel->noteField(), Qt::Key_Return);
    EXPECT_TRUE(recorder.currentMeeting()->quickNotes.isEmpty());
    EXPECT_FALSE(panel->showNoteCheck());  // nothing was added: no confirmation
    EXPECT_FALSE(panel->showNoteInput());

    QTest::mouseClick(panel->quickNoteButton(), Qt::LeftButton);
    QTest::keyClicks(panel->noteField(), "  Budget owner is Dana ");
    test::render(panel.get(), "live-panel-note-input");
    QTest::mouseClick(panel->sendButton(), Qt::LeftButton);
    ASSERT_EQ(recorder.currentMeeting()->quickNotes.size(), 1);
    EXPECT_EQ(recorder.currentMeeting()->quickNotes[0].text, "Budget owner is Dana");
    EXPECT_EQ(recorder.currentMeeting()->quickNotes[0].timestampSeconds, 65);
    EXPECT_TRUE(panel->showNoteCheck());
    EXPECT_EQ(panel->noteCounter()->text(), "1 note");
    EXPECT_TRUE(panel->quickNoteText().isEmpty());
    EXPECT_FALSE(panel->noteRow()->isVisible());

    // Closing the row with its button discards the unsent text.
    QTest::mouseClick(panel->quickNoteButton(), Qt::LeftButton);
    QTest::keyClicks(panel->noteField(), "draft");
    QTest::mouseClick(panel->quickNoteButton(), Qt::LeftButton);
    EXPECT_TRUE(panel->noteField()->text().isEmpty());
    EXPECT_EQ(recorder.currentMeeting()->quickNotes.size(), 1);
}

TEST_F(LiveRecordingPanelTest, NameIsTrimmedIntoThePendingTitleAndTheMeeting) {
    auto panel = makePanel();
    QLineEdit* field = panel->nameField()->field();
    QTest::keyClicks(field, " ");
    EXPECT_EQ(recorder.pendingTitle(), "");  // one space is no title
    EXPECT_EQ(recorder.currentMeeting()->title, meeting.title);
    QTest::keyClicks(field, "Design review ");
    EXPECT_EQ(panel->meetingName(), " Design review ");
    EXPECT_EQ(recorder.pendingTitle(), "Design review");
    EXPECT_EQ(recorder.currentMeeting()->title, "Design review");
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(recorder.pendingTitle(), "");
    EXPECT_EQ(recorder.currentMeeting()->title, meeting.title);  // the panel's meeting title again
}

TEST_F(LiveRecordingPanelTest, PauseResumeAndStopGoToTheRecorder) {
    auto panel = makePanel();
    EXPECT_EQ(panel->pauseButtonTitle(), "Pause");
    EXPECT_TRUE(panel->levelMeter()->isActive());
    QTest::mouseClick(panel->pauseButton(), Qt::LeftButton);
    EXPECT_EQ(recorder.state(), RecordingState::paused);
    EXPECT_EQ(panel->pauseButtonTitle(), "Resume");
    EXPECT_FALSE(panel->levelMeter()->isActive());
    test::render(panel.get(), "live-panel-paused");
    QTest::mouseClick(panel->pauseButton(), Qt::LeftButton);
    EXPECT_EQ(recorder.state(), RecordingState::recording);
    EXPECT_EQ(panel->pauseButtonTitle(), "Pause");
    EXPECT_TRUE(panel->levelMeter()->isActive());

    QTest::mouseClick(panel->stopButton(), Qt::LeftButton);
    EXPECT_EQ(recorder.stops, 1);
    // After the stop there is no meeting: a bookmark is ignored and not confirmed.
    QTest::mouseClick(panel->bookmarkButton(), Qt::LeftButton);
    EXPECT_FALSE(panel->showBookmarkCheck());
    EXPECT_FALSE(panel->bookmarkCounter()->isVisible());
}

// With "Capture system audio" on, the panel says in one line when the other
// side of the call is not being recorded (no output at the start, or lost
// during the meeting) and why, says so when it comes back, and hides the line
// a few seconds later; a lapse during the "back" line cancels the hiding, and
// the line goes with the recording.
TEST_F(LiveRecordingPanelTest, SaysWhenTheComputersSoundIsNotRecordedAndWhenItIsAgain) {
    const QString noOutput =
        QStringLiteral("The computer's sound cannot be recorded: the sound server offers no output to record.");
    const QString gone = QStringLiteral("The computer's sound is not recorded for now: its output went away.");
    const QString back = QString::fromUtf8(SystemAudioNotice::kBackText);
    struct Step {
        const char* name;
        std::optional<QString> failure;  // set on the recorder; none: the back line's delay passes
        bool shown;
        QString text;
    };
    const Step steps_[] = {
        {"recorded from the start", QString(), false, QString()},
        {"output lost", gone, true, gone},
        {"back", QString(), true, back},
        {"lost again before the back line hid", gone, true, gone},
        {"the earlier hiding passes", std::nullopt, true, gone},
        {"back again", QString(), true, back},
        {"the back line's time passes", std::nullopt, false, back},
    };
    auto panel = makePanel();
    SystemAudioNotice* line = panel->systemAudioNotice();
    ASSERT_NE(line, nullptr);
    for (const Step& step : steps_) {
        SCOPED_TRACE(step.name);
        if (step.failure) {
            recorder.setSystemAudioFailure(*step.failure);
        } else {
            steps.run(SystemAudioNotice::kBackFor);
        }
        EXPECT_EQ(line->isVisible(), step.shown);
        if (step.shown) {
            EXPECT_EQ(line->text(), step.text);
        }
    }

    // No output from the start: said as soon as the panel is made; gone when the recording stops.
    recorder.setSystemAudioFailure(noOutput);
    auto fresh = makePanel();
    EXPECT_TRUE(fresh->systemAudioNotice()->isVisible());
    EXPECT_EQ(fresh->systemAudioNotice()->text(), noOutput);
    recorder.stop();
    recorder.setSystemAudioFailure(QString());
    EXPECT_FALSE(fresh->systemAudioNotice()->isVisible());
}

// A recording that goes on without the microphone (it could not be opened, or
// there is none) while the other side of the call is recorded: the panel says
// so in one line, beside the other side's line, from the moment the panel is
// made or the recorder learns it, and not once the microphone is recorded
// again or the recording has stopped.
TEST_F(LiveRecordingPanelTest, SaysWhenTheMicrophoneIsNotRecorded) {
    const QString cannotOpen = QString::fromUtf8(
        "Could not open the microphone \u201Cnonexistent\u201D: the sound server has no input of that name.");
    auto panel = makePanel();
    MicrophoneNotice* line = panel->microphoneNotice();
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->isVisible()) << "the microphone is recorded";
    recorder.setMicrophoneFailure(cannotOpen);
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), cannotOpen);
    EXPECT_FALSE(panel->systemAudioNotice()->isVisible()) << "the other side is recorded";

    auto fresh = makePanel();
    EXPECT_TRUE(fresh->microphoneNotice()->isVisible());
    EXPECT_EQ(fresh->microphoneNotice()->text(), cannotOpen);
    // A microphone the sound server gives later is recorded: the line goes while recording.
    recorder.setMicrophoneFailure(QString());
    EXPECT_FALSE(line->isVisible()) << "the microphone is recorded again";
    recorder.setMicrophoneFailure(cannotOpen);
    recorder.stop();
    EXPECT_FALSE(fresh->microphoneNotice()->isVisible()) << "gone with the recording";
}

}  // namespace
}  // namespace tandro
