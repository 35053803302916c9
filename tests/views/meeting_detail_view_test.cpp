/*
 * Builds a MeetingDetailView on a library fixture, a scripted recorder and a watch on the speech
 * model, then drives it by clicks, keys and direct calls and reads back its widgets. Changes reach
 * the view from three sides: the recorder and its duration monitor, the library, and the model's
 * download activity. Delayed steps, such as hiding the check mark after a rename, wait in a manual
 * scheduler until a test runs them, so no test sleeps. Usage events are collected in order, and
 * key states are also rendered under a name.
 */
#include "views/meeting_detail_view.h"

#include "core/design/design_text.h"
#include "core/design/tq_save_checkmark.h"
#include "core/design/tq_status_pill.h"
#include "core/duration_monitor.h"
#include "pipeline/model_download_state.h"
#include "pipeline/transcript_failure_reason.h"
#include "views/meeting_notice_view.h"
#include "views/metadata_tab_view.h"
#include "views/rename_popover.h"
#include "views/speech_model_watch.h"
#include "views/summary_tab_view.h"
#include "views/transcript_tab_view.h"
#include "tests/views/meeting_detail_rig.h"
#include "tests/views/scripted_recorder.h"
#include "tests/views/view_test_support.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QLineEdit>
#include <QLocale>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

namespace tandro {
namespace {

using namespace std::chrono_literals;

// Every text shown in the widget tree under `root`.
QStringList shownTexts(const QWidget* root) {
    QStringList texts;
    for (const DesignText* text : root->findChildren<DesignText*>()) {
        // Visibility is asked relative to the root, so a text counts when nothing between it and
        // the root is hidden, even if the root itself is not on screen.
        if (text->isVisibleTo(root) && !text->text().isEmpty()) texts.append(text->text());
    }
    return texts;
}

// The services handed to a view point at members of this fixture and its rig, so a view must not
// outlive the fixture. The views are locals of the test bodies and are destroyed first.
class MeetingDetailViewTest : public ::testing::Test, protected test::MeetingDetailRig {
protected:
    // Swaps the rig's silent usage hooks for ones that append to the event list. They have to be
    // in place before the view is shown, because showing it already sends the page view.
    std::unique_ptr<MeetingDetailView> makeView(const Meeting& meeting) {
        // The local variable hides the method of the same name, so the call needs the explicit
        // this.
        MeetingDetailView::Services services = this->services();
        services.usage.trackClick = [this](const std::string& page, const std::string& element) {
            events.push_back("click-" + page + "-" + element);
        };
        services.usage.trackPageView = [this](const std::string& name) { events.push_back("page-" + name); };
        services.speechModel = &speechModel;
        return show(meeting, std::move(services), QSize(900, 640));
    }

    // Holds both kinds of event in the order sent, as "page-" plus the name, or "click-" plus page
    // and element.
    std::vector<std::string> events;
    // Tests set the download activity here, and the view's notice follows without a rebuild.
    SpeechModelWatch speechModel;
};

// The recorder is idle throughout, so the header is decided by the meeting's status alone.
TEST_F(MeetingDetailViewTest, HeaderForEachStatus) {
    const struct {
        MeetingStatus status;
        std::optional<MeetingStatus> pill;
        DetailTab tab;
    } cases[] = {{MeetingStatus::recording, MeetingStatus::recording, DetailTab::recording},
                 {MeetingStatus::transcribing, MeetingStatus::summarizing, DetailTab::summary},
                 {MeetingStatus::summarizing, MeetingStatus::summarizing, DetailTab::summary},
                 {MeetingStatus::ready, std::nullopt, DetailTab::summary},
                 {MeetingStatus::failed, MeetingStatus::failed, DetailTab::summary}};
    for (const auto& c : cases) {
        const QString name = toString(c.status);
        Meeting meeting = world.meeting(c.status);
        auto view = makeView(meeting);
        EXPECT_EQ(view->activeTab(), c.tab) << name.toStdString();
        if (c.pill) {
            // The pill is absent, not merely hidden, when a status has none, so the pointer is
            // checked before use.
            ASSERT_NE(view->statusPill(), nullptr) << name.toStdString();
            EXPECT_EQ(view->statusPill()->status(), *c.pill);
        } else {
            EXPECT_EQ(view->statusPill(), nullptr) << name.toStdString();
        }
        EXPECT_TRUE(view->shareButton()->isVisible());
        // This holds even for the meeting whose status says recording: the indicator follows the
        // recorder, which has not begun.
        EXPECT_FALSE(view->liveIndicator()->isVisible());
        EXPECT_EQ(view->titleText()->text(), "Planning");
        test::render(view.get(), QStringLiteral("detail-header-") + name);
    }
}

TEST_F(MeetingDetailViewTest, LiveIndicatorFollowsTheRecording) {
    Meeting meeting = world.meeting(MeetingStatus::recording);
    meeting.title = QStringLiteral("Standup");
    recorder.begin(meeting);
    // Set before the view exists, to check that it starts from the current time and does not wait
    // for the next change.
    monitor.setSeconds(3725);
    auto view = makeView(meeting);
    EXPECT_TRUE(view->liveIndicator()->isVisible());
    EXPECT_FALSE(view->shareButton()->isVisible());
    EXPECT_EQ(view->elapsedText()->text(), "1:02:05");
    // The half second is cut off: 3726.5 shows as 3726 seconds, which is 1:02:06.
    monitor.setSeconds(3726.5);
    EXPECT_EQ(view->elapsedText()->text(), "1:02:06");
    test::render(view.get(), QStringLiteral("detail-header-live"));

    // A paused recording still counts as live; stopping is what swaps the indicator for the share
    // button.
    recorder.pause();
    EXPECT_TRUE(view->liveIndicator()->isVisible());
    recorder.stop();
    EXPECT_FALSE(view->liveIndicator()->isVisible());
    EXPECT_TRUE(view->shareButton()->isVisible());
}

TEST_F(MeetingDetailViewTest, MetaRowShowsOnlyWhatTheMeetingHas) {
    Meeting bare = world.meeting(MeetingStatus::ready);
    auto plain = makeView(bare);
    EXPECT_EQ(plain->metaRowTexts().size(), 1);  // the date alone, no separators

    Meeting full = world.meeting(MeetingStatus::ready);
    full.durationSeconds = 65;
    full.attendees = {"Ana", "Bo", "Cy"};
    full.tags = {"Q1", "Finance"};
    auto view = makeView(full);
    const QStringList texts = view->metaRowTexts();
    // One date plus three parts, each with a dot before it: 1 + 3 * 2 = 7. A part without a value
    // drops its dot too, as the bare meeting above shows.
    ASSERT_EQ(texts.size(), 7);
    // The date is skipped, as its text is not fixed here. All three attendees appear, unlike in a
    // row, which stops at two, and the tags share a single text.
    EXPECT_EQ(texts.mid(1), (QStringList{"\u00b7", "1:05", "\u00b7", "Ana, Bo, Cy", "\u00b7", "Q1 Finance"}));
}

TEST_F(MeetingDetailViewTest, TabsSendTheirClicksAndThePageViewOnShow) {
    Meeting meeting = world.meeting(MeetingStatus::ready);
    auto view = makeView(meeting);
    // Opening on the summary tab is not a click, so the page view stands alone.
    EXPECT_EQ(events, std::vector<std::string>{"page-homepage_with_recording"});
    ASSERT_NE(view->summaryTab(), nullptr);

    const QList<QAbstractButton*> buttons = view->tabButtons();
    // Metadata has no button of its own; it is reached through selectTab further down.
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(buttons[0]->text(), "Recording");
    EXPECT_EQ(buttons[1]->text(), "Transcript");
    EXPECT_EQ(buttons[2]->text(), "Summary");

    QTest::mouseClick(buttons[1], Qt::LeftButton);
    EXPECT_EQ(view->activeTab(), DetailTab::transcript);
    // Kept to compare with the pointer after the second click, which would differ if the tab had
    // been built anew.
    QWidget* transcript = view->transcriptTab();
    ASSERT_NE(transcript, nullptr);
    QTest::mouseClick(buttons[1], Qt::LeftButton);  // again: reported, nothing rebuilt
    EXPECT_EQ(view->transcriptTab(), transcript);
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    EXPECT_NE(view->recordingTab(), nullptr);
    test::render(view.get(), QStringLiteral("detail-recording-tab"));

    EXPECT_EQ(events, (std::vector<std::string>{"page-homepage_with_recording",
                                                "click-homepage_with_recording-tab-transcript",
                                                "click-homepage_with_recording-tab-transcript",
                                                "click-homepage_with_recording-tab-recording"}));

    // Selecting a tab from code reports the same kind of click event as pressing a button.
    view->selectTab(DetailTab::metadata);
    ASSERT_NE(view->metadataTab(), nullptr);
    EXPECT_EQ(view->metadataTab()->titleField()->text(), "Planning");
    EXPECT_EQ(events.back(), "click-homepage_with_recording-tab-metadata");
}

TEST_F(MeetingDetailViewTest, RenameEndToEndThroughThePopover) {
    Meeting meeting = world.meeting(MeetingStatus::ready);
    // The library must hold the meeting before the rename, since that is where the new title is
    // stored while nothing is being recorded.
    world.library.addMeeting(meeting);
    auto view = makeView(meeting);

    QTest::mouseClick(view->renameButton(), Qt::LeftButton);
    ASSERT_TRUE(view->showRename());
    RenamePopover* popover = view->renamePopover();
    ASSERT_NE(popover, nullptr);
    EXPECT_EQ(popover->titleField()->text(), "Planning");
    // The field starts out with the current title; selecting it makes the typed text replace it
    // instead of joining it.
    popover->titleField()->selectAll();
    // The blanks around the title are deliberate: saving has to trim them.
    QTest::keyClicks(popover->titleField(), QStringLiteral("  Budget review "));
    test::render(popover, QStringLiteral("detail-rename-popover"));
    QTest::keyClick(popover->titleField(), Qt::Key_Return);

    EXPECT_FALSE(view->showRename());
    EXPECT_EQ(world.library.meetings().first().title, "Budget review");
    EXPECT_EQ(view->titleText()->text(), "Budget review");
    EXPECT_TRUE(view->showTitleSaved());
    EXPECT_TRUE(view->titleSavedMark()->isVisible());
    // The library writes its files in the background, so the file can be read only once the
    // pending saves are done.
    world.library.waitForPendingSaves();
    const std::string file = test::readFile(world.folder / "metadata.json");
    EXPECT_NE(file.find("\"title\": \"Budget review\""), std::string::npos) << file;
    test::render(view.get(), QStringLiteral("detail-renamed"));

    // The form is gone once closed; a new one opened before its delayed close stays open.
    test::settle();
    QTest::mouseClick(view->renameButton(), Qt::LeftButton);
    ASSERT_TRUE(view->showRename());
    EXPECT_EQ(view->renamePopover()->titleField()->text(), "Planning");  // the stored meeting's title
    // The closed form's delayed work must not reach the new one, so scheduled time moves on while
    // the new form is open.
    EXPECT_EQ(steps.run(700ms), 0);
    EXPECT_TRUE(view->showRename());
    ASSERT_NE(view->renamePopover(), nullptr);
    EXPECT_TRUE(view->renamePopover()->isVisible());

    // Escape closes the form; so does a close from outside (a click elsewhere).
    QTest::keyClick(view->renamePopover()->titleField(), Qt::Key_Escape);
    EXPECT_FALSE(view->showRename());
    // The closed form is removed a little later, not within the key press; once events have been
    // handled the view no longer points to it.
    test::settle();
    EXPECT_EQ(view->renamePopover(), nullptr);
    QTest::mouseClick(view->renameButton(), Qt::LeftButton);
    QTest::mouseClick(view->renameButton(), Qt::LeftButton);  // a second press replaces the form
    ASSERT_TRUE(view->showRename());
    view->renamePopover()->close();
    // Qt keeps deleteLater requests for the event loop, so they are delivered by hand here to
    // finish the removal before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(view->showRename());
    QTest::mouseClick(view->renameButton(), Qt::LeftButton);

    // Saving the unchanged title just closes the form: no check mark is scheduled.
    steps.run(1100ms);
    // The first rename's mark is down by now, so a mark after the next save could come only from
    // that save.
    EXPECT_FALSE(view->showTitleSaved());
    // The form was filled with the title of the view's own copy, Planning, while the library
    // already holds Budget review. Both the field and the edited title are set to the stored one
    // to make this a save without change.
    view->renamePopover()->titleField()->setText(QStringLiteral("Budget review"));
    view->setEditedTitle(QStringLiteral("Budget review"));
    view->renamePopover()->save();
    EXPECT_FALSE(view->showRename());
    EXPECT_FALSE(view->showTitleSaved());
}

TEST_F(MeetingDetailViewTest, SecondRenameKeepsItsCheckMarkForItsOwnTime) {
    Meeting meeting = world.meeting(MeetingStatus::ready);
    world.library.addMeeting(meeting);
    auto view = makeView(meeting);
    // Sets the title and saves without the popover, since just the timing of the check mark
    // matters here.
    view->setEditedTitle(QStringLiteral("One"));
    view->saveTitle();
    view->setEditedTitle(QStringLiteral("Two"));
    view->saveTitle();
    // Each save schedules its own hide. The two tasks are called by hand below, in the order they
    // were scheduled.
    ASSERT_EQ(steps.steps.size(), 2u);
    // The first rename's hide comes first and must not end the second one's mark.
    auto first = steps.steps[0];
    first.task();
    EXPECT_TRUE(view->showTitleSaved());
    steps.steps[1].task();
    EXPECT_FALSE(view->showTitleSaved());
    EXPECT_FALSE(view->titleSavedMark()->isVisible());
}

TEST_F(MeetingDetailViewTest, RenameWhileRecordingTouchesOnlyTheRecordedMeeting) {
    // Two different meetings: one in the library and one known just to the recorder, so a rename
    // that went to the wrong place would show.
    Meeting listed = world.meeting(MeetingStatus::ready);
    world.library.addMeeting(listed);
    Meeting live = world.meeting(MeetingStatus::recording);
    live.title = QStringLiteral("Live");
    recorder.begin(live);

    auto liveView = makeView(live);
    liveView->setEditedTitle(QStringLiteral("Standup "));
    liveView->saveTitle();
    // The new title goes both into the recorder's current meeting and into its pending title,
    // trimmed of the trailing space.
    EXPECT_EQ(recorder.currentMeeting()->title, "Standup");
    EXPECT_EQ(recorder.pendingTitle(), "Standup");
    EXPECT_EQ(liveView->titleText()->text(), "Standup");
    // Renaming the live meeting must not add it to the library.
    EXPECT_EQ(world.library.meetings().size(), 1);

    // A paused recording still owns its meeting, so this checks that the id decides where a rename
    // goes, not merely whether a recording is active.
    recorder.pause();
    auto listedView = makeView(listed);
    listedView->setEditedTitle(QStringLiteral("Retro"));
    listedView->saveTitle();
    EXPECT_EQ(world.library.meetings().first().title, "Retro");
    EXPECT_EQ(listedView->titleText()->text(), "Retro");
    EXPECT_EQ(recorder.currentMeeting()->title, "Standup");
    EXPECT_EQ(recorder.pendingTitle(), "Standup");
}

// A failed meeting says so, and why, whichever tab is open; a meeting that is
// not failed shows nothing of the kind.
TEST_F(MeetingDetailViewTest, AFailedMeetingShowsThatItFailedAndWhy) {
    const QString reason = QString::fromUtf8(kAudioMissingReason);
    Meeting meeting = world.meeting(MeetingStatus::failed);
    meeting.title = QStringLiteral("Budget review");
    meeting.failureReason = reason;
    world.library.addMeeting(meeting);
    auto view = makeView(meeting);
    ASSERT_TRUE(view->noticeView()->isVisible());
    EXPECT_EQ(view->noticeView()->notice().kind, MeetingNotice::Kind::failed);
    // Reads the texts on screen as well as the notice's kind, so a notice that is set but not
    // drawn would be caught.
    QStringList texts = shownTexts(view.get());
    EXPECT_TRUE(texts.contains("Processing failed")) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains(reason)) << texts.join(" | ").toStdString();
    test::render(view.get(), QStringLiteral("detail-failed-with-reason"));
    // The notice belongs to the view and not to one tab, so changing tabs must leave the reason
    // visible.
    for (DetailTab tab : {DetailTab::transcript, DetailTab::recording}) {
        view->selectTab(tab);
        EXPECT_TRUE(shownTexts(view.get()).contains(reason));
    }

    // Handed a newer value that is ready again, the notice goes.
    Meeting ready = meeting;
    ready.status = MeetingStatus::ready;
    ready.failureReason.clear();
    // The library is updated as well as the view, because its entry takes precedence over the
    // view's own copy; otherwise the old failure could still be shown.
    world.library.updateMeeting(ready);
    view->setMeeting(ready);
    EXPECT_FALSE(view->noticeView()->isVisible());
    texts = shownTexts(view.get());
    EXPECT_FALSE(texts.contains("Processing failed"));
    EXPECT_FALSE(texts.contains(reason));
}

// A meeting that failed for want of the speech model waits for its download:
// the view shows the progress as it comes and, once the library transcribes the
// meeting from its audio, nothing more.
TEST_F(MeetingDetailViewTest, AMeetingWaitingForTheSpeechModelShowsTheDownloadLive) {
    const QString missing = QString::fromUtf8(kWaitingForModelReason);
    Meeting meeting = world.meeting(MeetingStatus::failed);
    meeting.failureReason = missing;
    world.library.addMeeting(meeting);
    auto view = makeView(meeting);
    // No download runs or is scheduled yet: the meeting waits, as its missing pill says, and the
    // next need of the model starts one.
    const QString waitingForNextNeed = missing + QStringLiteral(" The download starts again when the model is next needed.");
    QStringList texts = shownTexts(view.get());
    EXPECT_FALSE(texts.contains("Processing failed"));
    EXPECT_TRUE(texts.contains("Waiting for the speech model")) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains(waitingForNextNeed)) << texts.join(" | ").toStdString();
    // The meeting's status is still failed, but waiting for the model takes the failed badge away.
    EXPECT_EQ(view->statusPill(), nullptr);

    // The first value says that a download runs and the second is its fraction done, so 0.42 reads
    // as 42 %.
    speechModel.setActivity({true, 0.42});
    texts = shownTexts(view.get());
    EXPECT_TRUE(texts.contains("Waiting for the speech model")) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains("Downloading the speech model… 42 %")) << texts.join(" | ").toStdString();
    EXPECT_FALSE(texts.contains("Processing failed"));
    // The percentage is cut, not rounded: 0.756 is 75.6 and shows as 75 %, while the notice itself
    // keeps the exact fraction.
    speechModel.setActivity({true, 0.756});
    EXPECT_TRUE(shownTexts(view.get()).contains("Downloading the speech model… 75 %"));
    EXPECT_EQ(view->noticeView()->notice().progress, 0.756);
    test::render(view.get(), QStringLiteral("detail-waiting-for-model"));

    // The model arrives and the meeting is transcribed from its audio.
    world.setLibraryStatus(meeting, MeetingStatus::transcribing);
    // The notice stays while the download is still reported as running, even though the library
    // has moved on; it goes when the activity ends.
    EXPECT_TRUE(shownTexts(view.get()).contains("Downloading the speech model… 75 %"));
    speechModel.setActivity({false, 0});
    EXPECT_FALSE(view->noticeView()->isVisible());
    world.setLibraryStatus(meeting, MeetingStatus::ready);
    EXPECT_FALSE(view->noticeView()->isVisible());

    // A download that ends without the model leaves the reason standing.
    world.setLibraryStatus(meeting, MeetingStatus::failed);
    // The meeting still carries the missing-model reason, so setting it back to failed makes it
    // wait again.
    speechModel.setActivity({true, 0.1});
    EXPECT_TRUE(view->noticeView()->isVisible());
    speechModel.setActivity({false, 0});
    EXPECT_TRUE(shownTexts(view.get()).contains(waitingForNextNeed));
}

// Between two attempts of the model's download, and after its attempts ended on a failure no
// attempt mends, a meeting waiting for the model says that it waits and what comes next, with
// no "Failed" badge; only the reason of another failure keeps the badge.
TEST_F(MeetingDetailViewTest, AMeetingWaitingBetweenDownloadAttemptsShowsThatItWaits) {
    const QString noNetwork = QString::fromUtf8(ModelDownloadState::kDownloadFailedMessage);
    const QString notThere = QString::fromUtf8(ModelDownloadState::kNotAvailableMessage);
    Meeting meeting = world.meeting(MeetingStatus::failed);
    meeting.failureReason = noNetwork;
    world.library.addMeeting(meeting);
    auto view = makeView(meeting);

    const auto next = std::chrono::system_clock::now() + std::chrono::seconds(30);
    // Formats the same instant as local time in the default locale, so the expected text fits
    // whatever locale and time zone the test runs in.
    const QString at = QLocale().toString(
        QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(next.time_since_epoch()).count())
            .time(),
        QLocale::ShortFormat);
    // No download runs, but a time for the next attempt is set, so the notice names that time
    // after the reason.
    speechModel.setActivity({false, 0, next, false});
    QStringList texts = shownTexts(view.get());
    EXPECT_EQ(view->noticeView()->notice().kind, MeetingNotice::Kind::waiting);
    EXPECT_TRUE(texts.contains("Waiting for the speech model")) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains(noNetwork + " Next attempt at " + at + ".")) << texts.join(" | ").toStdString();
    EXPECT_FALSE(texts.contains("Processing failed"));
    EXPECT_FALSE(texts.contains("Failed")) << "no badge";
    EXPECT_EQ(view->statusPill(), nullptr);
    test::render(view.get(), QStringLiteral("detail-waiting-between-attempts"));

    meeting.failureReason = notThere;
    world.setLibraryStatus(meeting, MeetingStatus::failed);
    // With no next time and the last flag set, the attempts are over, and the notice says what
    // would start them again.
    speechModel.setActivity({false, 0, std::nullopt, true});
    texts = shownTexts(view.get());
    EXPECT_EQ(view->noticeView()->notice().kind, MeetingNotice::Kind::waiting);
    EXPECT_TRUE(texts.contains(notThere + " No further attempt until the model is chosen again in the settings or Tandro starts again."))
        << texts.join(" | ").toStdString();
    EXPECT_FALSE(texts.contains("Failed"));

    // A failure of another kind is shown as one, attempts or not.
    meeting.failureReason = QString::fromUtf8(kAudioMissingReason);
    world.setLibraryStatus(meeting, MeetingStatus::failed);
    // This is the activity of the first case again, so the return of the badge can come only from
    // the changed reason.
    speechModel.setActivity({false, 0, next, false});
    texts = shownTexts(view.get());
    EXPECT_TRUE(texts.contains("Processing failed"));
    ASSERT_NE(view->statusPill(), nullptr);
    EXPECT_EQ(view->statusPill()->status(), MeetingStatus::failed);
}

}  // namespace
}  // namespace tandro
