/*
 * Drives the main window's content as a user would, by clicks, typing and changed services, and
 * checks what it shows. Input goes in through the widgets or through the library, recorder,
 * defaults, feedback and share objects of one ShellFixture; results are read from the widgets and
 * from the fixture's event list. Most tests build a ContentView with makeView, while the later
 * ones build a whole MainWindow for menus, placement, quitting and onboarding. Many checks follow
 * a change directly, which requires the view to react within the same call; where deletion, layout
 * or background search is involved, the test first runs the event loop.
 */
#include "app/content_view.h"

#include "app/empty_state_view.h"
#include "app/library_empty_view.h"
#include "app/library_view.h"
#include "app/main_window.h"
#include "app/recording_banner_view.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "platform/key_events/trigger_key.h"
#include "tests/app/app_test_support.h"
#include "tests/core/design/clipped_texts.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QTest>
#include <QTimer>
#include <QApplication>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QPointer>
#include <QRegularExpression>

#include <cstdlib>

namespace tandro {
namespace {

using namespace std::chrono_literals;
using Pane = ContentView::DetailPane;

class ContentViewTest : public ::testing::Test {
protected:
    // Meetings added before this call are part of the view's starting state; those added later
    // reach it as changes. The size is fixed at 1100 x 700 because the toast test computes
    // positions from it.
    std::unique_ptr<ContentView> makeView(bool realViews = false) {
        auto view = std::make_unique<ContentView>(world.environment(realViews));
        view->resize(1100, 700);
        view->show();
        test::settle();
        return view;
    }

    // Reads which placeholder label is in the detail pane. An empty string means there is no
    // detail widget or it is not a label, as with real views.
    static QString detailText(const ContentView& view) {
        auto* label = qobject_cast<QLabel*>(view.detailWidget());
        return label ? label->text() : QString();
    }

    // Each test gets a new fixture. As a member of the test object it outlives the views created
    // in the test body.
    test::ShellFixture world;
};

// The order is: a current meeting while recording or paused, then the selected meeting, then the
// dictation history, then the empty state. A current meeting counts for nothing when idle, and a
// recording without a meeting falls through to the next rule.
TEST(DetailPaneRule, FirstMatchWins) {
    const struct {
        RecordingState state;
        bool current, selected, history;
        Pane expected;
    } cases[] = {
        {RecordingState::recording, true, true, true, Pane::recordingMeeting},
        {RecordingState::paused, true, true, false, Pane::recordingMeeting},
        {RecordingState::recording, false, true, true, Pane::selectedMeeting},  // recording without a meeting
        {RecordingState::recording, false, false, true, Pane::dictationHistory},
        {RecordingState::idle, true, false, false, Pane::emptyState},
        {RecordingState::idle, false, true, true, Pane::selectedMeeting},
        {RecordingState::idle, false, false, true, Pane::dictationHistory},
        {RecordingState::idle, false, false, false, Pane::emptyState},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ContentView::detailPaneFor(c.state, c.current, c.selected, c.history), c.expected)
            << static_cast<int>(c.state) << c.current << c.selected << c.history;
    }
}

TEST_F(ContentViewTest, EmptyLibraryShowsEmptyStatesAndRendersThem) {
    auto view = makeView(true);
    ASSERT_EQ(view->detailPane(), Pane::emptyState);
    auto* empty = qobject_cast<EmptyStateView*>(view->detailWidget());
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(empty->hasRecordings());
    EXPECT_EQ(empty->eyebrow()->text(), QStringLiteral("YOU'RE ALL SET"));
    EXPECT_EQ(empty->title()->text(), QStringLiteral("Record your first meeting"));
    EXPECT_EQ(empty->cardsHeader()->text(), QStringLiteral("EACH MEETING BECOMES THREE FILES"));
    EXPECT_TRUE(view->library()->emptyView()->isVisible());
    EXPECT_FALSE(view->library()->list()->isVisible());
    EXPECT_EQ(view->library()->page(), "homepage_empty");

    QTest::mouseClick(view->library()->recordButton(), Qt::LeftButton);
    QTest::mouseClick(empty->recordButton(), Qt::LeftButton);
    EXPECT_EQ(world.starts, 2);
    // Both buttons start a recording, but only the sidebar's click is tracked here, after the
    // single page view.
    EXPECT_EQ(world.events, (std::vector<std::string>{"page-homepage_empty", "click-homepage_empty-btn-sidebar-record"}));
    test::saveRender(view->grab().toImage(), QStringLiteral("main-window-empty"));
}

// The empty screen's dictation hint and key cap name the trigger key chosen in
// Settings (a new choice shows at once), its storage note says only what is
// true, and none of its lines is cut.
TEST_F(ContentViewTest, EmptyScreenNamesTheChosenKeyAndCutsNoLine) {
    auto view = makeView(true);
    auto* empty = qobject_cast<EmptyStateView*>(view->detailWidget());
    ASSERT_NE(empty, nullptr);
    QImage previousCap;
    // The first round stores nothing and so checks the default key; the second stores a choice
    // while the view is already open, which must update the same widgets.
    for (const auto& [raw, name] : {std::pair<const char*, QString>{nullptr, "Right Ctrl"}, {"rightAlt", "Right Alt"}}) {
        SCOPED_TRACE(name.toStdString());
        if (raw) world.defaults.setString(kTriggerKeyDefaultsKey, raw);
        test::settle();
        EXPECT_EQ(empty->dictationHint()->text(), "Double-tap " + name + " to voice type");
        QStringList texts;
        for (const DesignText* text : empty->findChildren<DesignText*>()) texts.append(text->text());
        // The word boundaries limit the match to a key name standing alone, so words that merely
        // contain these letters are allowed.
        EXPECT_TRUE(texts.filter(QRegularExpression("\\b[Ff]n\\b")).isEmpty()) << texts.join(" | ").toStdString();
        EXPECT_TRUE(texts.contains(QStringLiteral("Saved to ~/Documents/Tandro/ \u00B7 audio stays on this computer")));
        EXPECT_TRUE(texts.filter("never uploaded").isEmpty());
        EXPECT_EQ(test::clippedReport(empty), "");
        const QImage cap = empty->keycapPicture()->pixmap().toImage();
        EXPECT_FALSE(cap.isNull());
        // The first round has no earlier picture to compare with. In the second, an equal picture
        // would mean the key cap kept the old name although the hint text changed.
        if (!previousCap.isNull()) {
            EXPECT_NE(cap, previousCap);
        }
        previousCap = cap;
        test::saveRender(view->grab().toImage(), "main-window-empty-" + name.toLower().replace(' ', '-'));
    }
}

// The storage note names the folder in use: the default one, and a folder
// chosen in Settings as soon as it is chosen.
TEST_F(ContentViewTest, EmptyScreenNamesTheFolderInUse) {
    auto view = makeView(true);
    auto* empty = qobject_cast<EmptyStateView*>(view->detailWidget());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->storageNote()->text(), QStringLiteral("Saved to ~/Documents/Tandro/ \u00B7 audio stays on this computer"));
    const std::filesystem::path chosen = world.temp / "Chosen folder";
    std::filesystem::create_directories(chosen);
    // The change is made on the storage service with the view open, so the note has to follow the
    // service rather than a path read once at creation.
    world.storage.setMasterFolder(chosen);
    test::settle();
    const QString note = empty->storageNote()->text();
    EXPECT_TRUE(note.startsWith("Saved to ")) << note.toStdString();
    // Only the start and the end are compared, because the path of the temporary folder in between
    // differs from run to run.
    EXPECT_TRUE(note.endsWith("/Chosen folder/ \u00B7 audio stays on this computer")) << note.toStdString();
    EXPECT_FALSE(note.contains("Documents/Tandro")) << note.toStdString();
    EXPECT_EQ(test::clippedReport(empty), "");
}

// While the first recording runs the library holds no meeting yet (it is listed
// once stopped): the sidebar says a recording runs instead of "No recordings yet".
TEST_F(ContentViewTest, EmptySidebarSaysAFirstRecordingRuns) {
    auto view = makeView(true);
    LibraryEmptyView* sidebar = view->library()->emptyView();
    EXPECT_EQ(sidebar->titleText(), "No recordings yet");
    Meeting running = world.makeMeeting(QStringLiteral("First"), 0h, MeetingStatus::recording);
    // The meeting is known to the recorder only and is never added to the library. The sidebar
    // therefore stays on its empty view and can learn of the recording from the recorder alone.
    world.recorder.set(RecordingState::recording, running);
    test::settle();
    EXPECT_TRUE(sidebar->isVisible());
    EXPECT_EQ(sidebar->titleText(), "Recording your first meeting");
    EXPECT_EQ(sidebar->hintText(), "It is listed here once you stop.");
    EXPECT_EQ(test::clippedReport(sidebar), "");
    world.recorder.set(RecordingState::idle, std::nullopt);
    test::settle();
    EXPECT_EQ(sidebar->titleText(), "No recordings yet");
}

TEST_F(ContentViewTest, MeetingsByDaySearchAndSelection) {
    // With now fixed at noon, 1 hour ago is 11:00 today and 25 hours ago is 11:00 yesterday; 30
    // days back falls under "Earlier". The groups do not depend on when the test runs.
    const Meeting today = world.makeMeeting(QStringLiteral("Standup"), 1h);
    const Meeting yesterday = world.makeMeeting(QStringLiteral("Design review"), 25h);
    const Meeting earlier = world.makeMeeting(QStringLiteral("Quarterly \"planning\""), 24h * 30);
    world.add({today, yesterday, earlier});
    auto view = makeView(true);
    LibraryView& sidebar = *view->library();

    QStringList expected;
    for (const DayGroup& group : world.library.groupedMeetings()) expected.append(group.name);
    EXPECT_EQ(sidebar.sectionNames(), expected);
    EXPECT_TRUE(expected.contains(QStringLiteral("Today")));
    EXPECT_TRUE(expected.contains(QStringLiteral("Earlier")));
    EXPECT_TRUE(sidebar.list()->isVisible());
    EXPECT_EQ(sidebar.page(), "homepage_with_recording");
    auto* empty = qobject_cast<EmptyStateView*>(view->detailWidget());
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->hasRecordings());
    EXPECT_EQ(empty->title()->text(), QStringLiteral("Start a new recording"));
    test::saveRender(view->grab().toImage(), QStringLiteral("main-window-meetings"));

    // Selecting a row shows that meeting's detail.
    sidebar.list()->setCurrentIndex(sidebar.indexFor(yesterday.id));
    ASSERT_TRUE(world.library.selectedMeeting());
    EXPECT_EQ(world.library.selectedMeeting()->id, yesterday.id);
    EXPECT_EQ(view->detailPane(), Pane::selectedMeeting);
    EXPECT_EQ(view->detailMeetingId(), yesterday.id);
    test::saveRender(view->grab().toImage(), QStringLiteral("main-window-selected"));

    // A search that matches nothing empties the list without the placeholder,
    // and the empty state still knows the library has meetings.
    QTest::keyClicks(sidebar.searchField(), QStringLiteral("zzz"));
    EXPECT_EQ(world.library.searchText(), QStringLiteral("zzz"));
    // The search also looks through transcripts in the background, so the result is final only
    // when this flag drops. Checking the sections earlier could still see the old rows.
    ASSERT_TRUE(test::processEventsUntil([&] { return !world.library.isSearchingTranscripts(); }));
    EXPECT_TRUE(sidebar.sectionNames().isEmpty());
    EXPECT_FALSE(sidebar.emptyView()->isVisible());
    EXPECT_TRUE(sidebar.clearSearchButton()->isVisible());
    EXPECT_EQ(sidebar.searchOutline(), Palette::accent().resolve(&sidebar));
    QTest::mouseClick(sidebar.clearSearchButton(), Qt::LeftButton);
    EXPECT_TRUE(world.library.searchText().isEmpty());
    EXPECT_TRUE(sidebar.searchField()->text().isEmpty());
    EXPECT_FALSE(sidebar.clearSearchButton()->isVisible());
    EXPECT_EQ(sidebar.searchOutline(), Palette::border().resolve(&sidebar));
    EXPECT_EQ(sidebar.sectionNames(), expected);

    // Typing does not wait for the files: the rows stay until the background
    // search says which transcripts hold the text.
    test::writeFile(today.folderURL / "transcript.md", "[00:01] The budget is fine");
    // No title contains this word, so today's meeting can match only through its transcript. The
    // file is written before typing starts, because the search has to find it on disk.
    QTest::keyClicks(sidebar.searchField(), QStringLiteral("budget"));
    EXPECT_TRUE(world.library.isSearchingTranscripts());
    // Until the background search is done, the row of a meeting that will not match must still be
    // there.
    EXPECT_TRUE(sidebar.indexFor(yesterday.id).isValid());
    ASSERT_TRUE(test::processEventsUntil([&] { return !world.library.isSearchingTranscripts(); }));
    EXPECT_TRUE(sidebar.indexFor(today.id).isValid());
    EXPECT_FALSE(sidebar.indexFor(yesterday.id).isValid());
    QTest::mouseClick(sidebar.clearSearchButton(), Qt::LeftButton);

    // The lockup clears the selection (and the history flag).
    view->setShowDictationHistory(true);
    // A meeting is selected and the history flag is set at this point. Clearing only the selection
    // would show the history, because it comes next in the pane order, so the empty state proves
    // that both were cleared.
    QTest::mouseClick(sidebar.lockupButton(), Qt::LeftButton);
    EXPECT_FALSE(world.library.selectedMeeting());
    EXPECT_FALSE(view->showDictationHistory());
    EXPECT_EQ(view->detailPane(), Pane::emptyState);
}

// A long title does not widen the sidebar: its row takes the list's width
// and ends the title in "…".
TEST_F(ContentViewTest, ALongTitleKeepsTheSidebarWidth) {
    world.add({world.makeMeeting(QStringLiteral("Standup"), 1h)});
    // This view lives only for this statement. It gives the width with a short title, which the
    // second view must match.
    const int plainWidth = makeView(true)->library()->width();
    world.add({world.makeMeeting(QStringLiteral("Quarterly planning with the platform, design and research teams about "
                                                "the roadmap for the next two quarters and the hiring plan"),
                                 2h)});
    auto view = makeView(true);
    EXPECT_EQ(view->library()->width(), plainWidth);
    const QListView* list = view->library()->list();
    for (int i = 0; i < list->model()->rowCount(); ++i) {
        // Checks each row against the viewport, since a list can keep its own width while a row
        // runs past the right edge and hides the end of the title.
        EXPECT_LE(list->visualRect(list->model()->index(i, 0)).right(), list->viewport()->width()) << i;
    }
    test::saveRender(view->grab().toImage(), QStringLiteral("main-window-long-title"));
}

TEST_F(ContentViewTest, DetailViewIsRebuiltForEachSelectedMeeting) {
    const Meeting a = world.makeMeeting(QStringLiteral("Alpha"), 1h);
    const Meeting b = world.makeMeeting(QStringLiteral("Beta"), 2h);
    world.add({a, b});
    auto view = makeView();
    world.library.setSelectedMeeting(a);
    // A guarded pointer turns null when the widget is destroyed, so it can show later that the old
    // view is really gone and not merely hidden.
    QPointer<QWidget> first = view->detailWidget();
    EXPECT_EQ(detailText(*view), QStringLiteral("detail:Alpha"));

    // A newer value of the same meeting keeps the view.
    Meeting renamed = a;
    renamed.title = QStringLiteral("Alpha 2");
    world.library.updateMeeting(renamed);
    world.library.waitForPendingSaves();
    EXPECT_EQ(view->detailWidget(), first.data());

    // Another meeting gets a view of its own: nothing of the first can rename it.
    world.library.setSelectedMeeting(b);
    // The old view is deleted through the event loop, so the guarded pointer is only checked after
    // settling.
    test::settle();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(detailText(*view), QStringLiteral("detail:Beta"));
}

TEST_F(ContentViewTest, RecordingMeetingWinsAndBannerFollowsState) {
    const Meeting selected = world.makeMeeting(QStringLiteral("Old"), 3h);
    world.add({selected});
    world.library.setSelectedMeeting(selected);
    auto view = makeView();
    LibraryView& sidebar = *view->library();
    EXPECT_EQ(sidebar.banner(), nullptr);

    // The live meeting is not added to the library and the older one stays selected, so the pane
    // can show "Live" only because the recorder's meeting takes precedence.
    Meeting live = world.makeMeeting(QStringLiteral("Live"), 0h, MeetingStatus::recording, 0);
    world.recorder.set(RecordingState::recording, live);
    test::settle();
    EXPECT_EQ(view->detailPane(), Pane::recordingMeeting);
    EXPECT_EQ(detailText(*view), QStringLiteral("detail:Live"));
    ASSERT_NE(sidebar.banner(), nullptr);
    EXPECT_FALSE(sidebar.recordButton()->isVisible());
    // 3725 seconds are 62 minutes and 5 seconds. The banner keeps counting minutes past 60 instead
    // of starting an hours field.
    world.monitor.setSeconds(3725);
    EXPECT_EQ(sidebar.banner()->elapsed()->text(), QStringLiteral("62:05"));
    EXPECT_TRUE(sidebar.banner()->pauseButton()->isVisible());
    test::saveRender(view->grab().toImage(), QStringLiteral("main-window-recording"));

    QTest::mouseClick(sidebar.banner()->pauseButton(), Qt::LeftButton);
    // The click above only notes a call on the fake recorder, so the test supplies the new state
    // itself, as a real recorder would after pausing.
    world.recorder.set(RecordingState::paused, live);
    EXPECT_EQ(view->detailPane(), Pane::recordingMeeting);
    EXPECT_TRUE(sidebar.banner()->resumeButton()->isVisible());
    EXPECT_FALSE(sidebar.banner()->pauseButton()->isVisible());
    QTest::mouseClick(sidebar.banner()->resumeButton(), Qt::LeftButton);
    QTest::mouseClick(sidebar.banner()->stopButton(), Qt::LeftButton);
    // Stopping removes the banner that holds the clicked button. Putting the call off to the next
    // turn lets the click handler finish first.
    EXPECT_EQ(world.recorder.calls, (std::vector<std::string>{"pause", "resume"}));  // stop runs on the next turn
    test::settle();
    EXPECT_EQ(world.recorder.calls, (std::vector<std::string>{"pause", "resume", "stop"}));
    EXPECT_EQ(world.events, (std::vector<std::string>{"page-homepage_with_recording",
                                                      "click-homepage_with_recording-btn-pause",
                                                      "click-homepage_with_recording-btn-resume",
                                                      "click-homepage_with_recording-btn-stop"}));

    // Back to idle: the selected meeting shows again, in a new view, and the record button returns.
    world.recorder.set(RecordingState::idle, std::nullopt);
    test::settle();
    EXPECT_EQ(view->detailPane(), Pane::selectedMeeting);
    EXPECT_EQ(detailText(*view), QStringLiteral("detail:Old"));
    EXPECT_EQ(sidebar.banner(), nullptr);
    EXPECT_TRUE(sidebar.recordButton()->isVisible());
}

TEST_F(ContentViewTest, DictationCardSelectionAndClearing) {
    const Meeting m = world.makeMeeting(QStringLiteral("One"), 1h);
    world.add({m});
    auto view = makeView();
    // This pointer is valid only until the card is clicked, since the click replaces the detail
    // widget.
    auto* empty = qobject_cast<EmptyStateView*>(view->detailWidget());
    ASSERT_NE(empty, nullptr);
    QTest::mouseClick(empty->dictationCard(), Qt::LeftButton);
    EXPECT_EQ(view->detailPane(), Pane::dictationHistory);
    EXPECT_EQ(detailText(*view), QStringLiteral("history"));

    world.library.setSelectedMeeting(m);
    // Selecting a meeting resets the history flag instead of merely covering it. If the flag
    // stayed set, clearing the selection would bring the history back.
    EXPECT_FALSE(view->showDictationHistory());
    world.library.setSelectedMeeting(std::nullopt);
    EXPECT_EQ(view->detailPane(), Pane::emptyState);  // not the history
}

TEST_F(ContentViewTest, DeleteAsksFirstAndCancelKeepsEverything) {
    const Meeting keep = world.makeMeeting(QStringLiteral("Say \"hi\""), 1h);
    const Meeting other = world.makeMeeting(QStringLiteral("Other"), 2h);
    world.add({keep, other});
    world.library.setSelectedMeeting(other);
    auto view = makeView();
    LibraryView& sidebar = *view->library();

    // The request returns with the question still open, so the test can inspect the box and press
    // its buttons without a nested event loop.
    sidebar.requestDelete(keep);
    QMessageBox* alert = sidebar.deleteConfirmation();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Delete recording?"));
    // The quotes inside the title appear unchanged within the outer quotes, with no escaping.
    EXPECT_EQ(alert->text(), QStringLiteral("\"Say \"hi\"\" and all its files will be permanently removed."));
    QAbstractButton* cancel = nullptr;
    QAbstractButton* remove = nullptr;
    // The buttons are found by their labels, so the test also fails if a label changes.
    for (QAbstractButton* button : alert->buttons()) {
        if (button->text() == QStringLiteral("Cancel")) cancel = button;
        if (button->text() == QStringLiteral("Delete")) remove = button;
    }
    ASSERT_TRUE(cancel && remove);
    cancel->click();
    test::settle();
    EXPECT_EQ(world.library.meetings().size(), 2);
    EXPECT_TRUE(std::filesystem::exists(keep.folderURL));

    sidebar.requestDelete(keep);
    for (QAbstractButton* button : sidebar.deleteConfirmation()->buttons()) {
        if (button->text() == QStringLiteral("Delete")) button->click();
    }
    test::settle();
    ASSERT_EQ(world.library.meetings().size(), 1);
    EXPECT_EQ(world.library.meetings().front().id, other.id);
    // Deleting covers the files as well as the list entry: the folder that survived the cancelled
    // request must be gone now.
    EXPECT_FALSE(std::filesystem::exists(keep.folderURL));
    EXPECT_FALSE(sidebar.indexFor(keep.id).isValid());
}

TEST_F(ContentViewTest, ShareInvitationRule) {
    const Meeting alreadyReady = world.makeMeeting(QStringLiteral("Old"), 5h);
    world.add({alreadyReady});
    auto view = makeView();
    // Meetings that are ready when the view is created count as already reported. Without this,
    // each start of the application could invite again for old meetings.
    EXPECT_TRUE(view->reportedReadyIDs().contains(alreadyReady.id));

    // Plays the end of processing: the notes file is written before the update, because the update
    // is what makes the view look for it. The meeting is taken by value and the changed copy
    // returned, so the caller has to keep the result.
    auto finish = [&](Meeting m, std::int64_t seconds, bool notes) {
        m.status = MeetingStatus::ready;
        m.durationSeconds = seconds;
        if (notes) test::writeFile(m.folderURL / "summary.md", "# Notes");
        world.library.updateMeeting(m);
        world.library.waitForPendingSaves();
        return m;
    };
    // Notes written later to an already-ready meeting: never invites.
    finish(alreadyReady, 900, true);
    EXPECT_FALSE(world.share.showToast());

    // Too short: recorded, no toast, and never again.
    Meeting brief = world.makeMeeting(QStringLiteral("Brief"), 1h, MeetingStatus::summarizing, 299);
    world.library.addMeeting(brief);
    brief = finish(brief, 299, true);
    EXPECT_TRUE(view->reportedReadyIDs().contains(brief.id));
    EXPECT_FALSE(world.share.showToast());

    // Ready without notes yet: not recorded until the file exists.
    Meeting longOne = world.makeMeeting(QStringLiteral("Long"), 1h, MeetingStatus::summarizing, 300);
    world.library.addMeeting(longOne);
    longOne = finish(longOne, 300, false);
    EXPECT_FALSE(view->reportedReadyIDs().contains(longOne.id));
    test::writeFile(longOne.folderURL / "summary.md", "# Notes");
    // Nothing in the meeting itself has changed; the update only gives the view a reason to look
    // again, and this time the notes file exists.
    world.library.updateMeeting(longOne);
    world.library.waitForPendingSaves();
    EXPECT_TRUE(world.share.showToast());
    test::settle();
    QPointer<QWidget> toast = view->shareToast();
    ASSERT_NE(toast, nullptr);
    // It moves in from the bottom edge; at the end it rests 20 from the corner.
    auto* entrance = toast->findChild<QParallelAnimationGroup*>();
    ASSERT_NE(entrance, nullptr);
    // The toast is 80 high and rests 20 above the bottom, so its final top is 700 - 80 - 20 = 600.
    // During the entrance it may only be at or below that.
    EXPECT_GE(toast->y(), 700 - 80 - 20);
    // Jumps to the end of the animation instead of waiting for it, which keeps the test free of
    // real time.
    entrance->setCurrentTime(entrance->totalDuration());
    // The bottom right point of a QRect is its last pixel, one less than the edge. A gap of 20
    // therefore gives 1100 - 21 and 700 - 21.
    EXPECT_EQ(toast->geometry().bottomRight(), QPoint(1100 - 21, 700 - 21));
    EXPECT_EQ(toast->graphicsEffect(), nullptr);

    // It leaves by fading out, and is gone once invisible.
    world.share.hideToast();
    // The view lets go of the toast at once while the widget lives on to fade out, so the guarded
    // pointer is still usable below.
    EXPECT_EQ(view->shareToast(), nullptr);
    auto* exit = toast->findChild<QPropertyAnimation*>();
    ASSERT_NE(exit, nullptr);
    exit->setCurrentTime(exit->totalDuration());
    test::settle();
    EXPECT_TRUE(toast.isNull());
}

TEST_F(ContentViewTest, ShareInvitationHonoursSeenAndSnooze) {
    // An empty value means the key is not stored, which has to act like "not seen" and "not
    // snoozed". The 0h case sets the end of the snooze to exactly now, and that moment already
    // counts as over.
    const struct {
        const char* name;
        std::optional<bool> seen;
        std::optional<std::chrono::hours> snoozeFromNow;
        bool toast;
    } cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, true},
        {"seen", true, std::nullopt, false},
        {"snoozed", std::nullopt, 1h, false},
        {"snooze over", false, -1h, true},
        {"snooze ends now", std::nullopt, 0h, true},
    };
    for (const auto& c : cases) {
        // Each case needs its own defaults and share service, or a seen flag or an open toast from
        // one case would decide the next.
        test::ShellFixture fresh;
        if (c.seen) fresh.defaults.setBool(ShareService::kToastSeenKey, *c.seen);
        if (c.snoozeFromNow) fresh.defaults.setDate(ShareService::kSnoozedUntilKey, fresh.now + *c.snoozeFromNow);
        ContentView view(fresh.environment());
        view.show();
        Meeting m = fresh.makeMeeting(QStringLiteral("M"), 1h, MeetingStatus::summarizing, 1200);
        fresh.library.addMeeting(m);
        test::writeFile(m.folderURL / "summary.md", "x");
        m.status = MeetingStatus::ready;
        fresh.library.updateMeeting(m);
        fresh.library.waitForPendingSaves();
        EXPECT_EQ(fresh.share.showToast(), c.toast) << c.name;
        // The meeting is recorded whether or not a toast appears, so one that finishes during a
        // snooze does not invite later.
        EXPECT_TRUE(view.reportedReadyIDs().contains(m.id)) << c.name;
    }
}

TEST_F(ContentViewTest, FeedbackAndShareSheetsFollowTheirFlags) {
    auto view = makeView();
    QTest::mouseClick(view->library()->feedbackButton(), Qt::LeftButton);
    EXPECT_TRUE(world.feedback.isShowing());
    ASSERT_NE(view->feedbackSheet(), nullptr);
    EXPECT_TRUE(view->feedbackSheet()->isVisible());
    // Closing the sheet by the window's means clears the flag.
    view->feedbackSheet()->reject();
    EXPECT_FALSE(world.feedback.isShowing());
    EXPECT_EQ(view->feedbackSheet(), nullptr);
    // The form's own Cancel clears the flag, which closes the sheet.
    world.feedback.setShowing(true);
    ASSERT_NE(view->feedbackSheet(), nullptr);
    world.feedback.setShowing(false);
    EXPECT_EQ(view->feedbackSheet(), nullptr);

    world.share.openSharePopover();
    ASSERT_NE(view->shareSheet(), nullptr);
    ASSERT_TRUE(world.dismissShare);
    // Calls the function that was given to the popover's content. It has to clear the service's
    // flag, and the cleared flag closes the sheet.
    world.dismissShare();
    EXPECT_FALSE(world.share.showSharePopover());
    EXPECT_EQ(view->shareSheet(), nullptr);

    QTest::mouseClick(view->library()->settingsButton(), Qt::LeftButton);
    QTest::mouseClick(view->library()->accountButton(), Qt::LeftButton);
    // Settings and account both lead to the settings callback and differ only in the tracked
    // click. Opening the sheets adds no page view.
    EXPECT_EQ(world.events, (std::vector<std::string>{"page-homepage_empty", "click-homepage_empty-btn-feedback",
                                                      "click-homepage_empty-btn-settings", "settings",
                                                      "click-homepage_empty-btn-account", "settings"}));
}

TEST_F(ContentViewTest, MainWindowMenusAndPlacement) {
    // The key must be stored before the window is built, otherwise the window starts with
    // onboarding and has no content view.
    world.defaults.setBool(MainWindow::kOnboardingKey, true);
    MainWindow window(world.environment());
    ASSERT_NE(window.contentView(), nullptr);
    // Paused is the one state with both actions enabled. No meeting is passed in, so the actions
    // depend on the state alone.
    const struct {
        RecordingState state;
        bool start, stop;
    } cases[] = {{RecordingState::idle, true, false},
                 {RecordingState::recording, false, true},
                 {RecordingState::paused, true, true}};
    for (const auto& c : cases) {
        world.recorder.set(c.state, std::nullopt);
        EXPECT_EQ(window.startRecordingAction()->isEnabled(), c.start) << static_cast<int>(c.state);
        EXPECT_EQ(window.stopRecordingAction()->isEnabled(), c.stop) << static_cast<int>(c.state);
    }
    EXPECT_EQ(window.startRecordingAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
    EXPECT_EQ(window.stopRecordingAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+.")));
    EXPECT_EQ(window.sendFeedbackAction()->text(), QStringLiteral("Send Feedback\u2026"));
    EXPECT_EQ(window.sendFeedbackAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+F")));
    window.startRecordingAction()->trigger();
    EXPECT_EQ(world.starts, 1);
    window.sendFeedbackAction()->trigger();
    EXPECT_TRUE(world.feedback.isShowing());
    EXPECT_EQ(window.settingsAction()->text(), QStringLiteral("Settings\u2026"));
    window.settingsAction()->trigger();
    EXPECT_EQ(std::count(world.events.begin(), world.events.end(), "settings window"), 1);

    // Without a screen the frame is centred as in a 1440 x 900 area: (1440 - 1100) / 2 = 170 and
    // (900 - 700) / 2 = 100. In the next case the top offset counts too: 25 + (1055 - 700) / 2 is
    // 202.5, cut to 202.
    EXPECT_EQ(MainWindow::placedFrame(std::nullopt), QRect(170, 100, 1100, 700));
    EXPECT_EQ(MainWindow::placedFrame(QRect(0, 25, 1920, 1055)), QRect(410, 202, 1100, 700));
}

// The main window with its title bar and borders lies wholly inside its
// screen's free area: 1100 x 700 where that fits, else as large as the area
// allows; the minimum size fits a 1024 x 768 screen.
TEST_F(ContentViewTest, TheMainWindowLiesWhollyOnItsScreen) {
    const QMargins decoration = MainWindow::kDecorationAllowance;
    // The sizes are those of the window without decoration. A width of 1024 leaves 1016, so 8 go
    // to the borders, and a height of 693 leaves 657, so 36 go to title bar and borders. A height
    // of 768 would leave 732, so the preferred 700 still fits.
    const struct {
        const char* name;
        QRect available;
        QSize size;
    } cases[] = {
        {"1440 x 900", QRect(0, 0, 1440, 900), QSize(1100, 700)},
        {"1440 x 900 under a top bar", QRect(0, 27, 1440, 873), QSize(1100, 700)},
        {"1024 x 768", QRect(0, 0, 1024, 768), QSize(1016, 700)},
        {"1024 x 768 between a top bar and a dock", QRect(0, 27, 1024, 693), QSize(1016, 657)},
        {"1024 x 768 right of another screen", QRect(1440, 0, 1024, 768), QSize(1016, 700)},
    };
    for (const auto& c : cases) {
        const QRect frame = MainWindow::placedFrame(c.available, decoration);
        // Containment is checked with the decoration added, since a frame that fits by itself
        // could still push its title bar off the screen.
        EXPECT_TRUE(c.available.contains(frame.marginsAdded(decoration))) << c.name;
        EXPECT_EQ(frame.size(), c.size) << c.name;
        // Centred, to the pixel.
        EXPECT_LE(std::abs(frame.marginsAdded(decoration).center().x() - c.available.center().x()), 1) << c.name;
        EXPECT_LE(std::abs(frame.marginsAdded(decoration).center().y() - c.available.center().y()), 1) << c.name;
    }

    // A real window on each of the test's two screens, shown the way the
    // application opens it; at its minimum size the content is not squeezed.
    world.defaults.setBool(MainWindow::kOnboardingKey, true);
    const QList<QScreen*> screens = QGuiApplication::screens();
    // The test platform has to provide exactly two screens; stopping here keeps a different setup
    // from passing with less covered.
    ASSERT_EQ(screens.size(), 2);
    for (QScreen* screen : screens) {
        MainWindow window(world.environment());
        // The window is first moved onto the screen under test, so that placing it has to keep it
        // there and not send it to the primary screen.
        window.move(screen->geometry().topLeft() + QPoint(10, 10));
        window.show();
        window.placeMainWindow();
        test::settle();
        const QRect available = screen->availableGeometry();
        EXPECT_EQ(window.screen(), screen) << screen->name().toStdString();
        EXPECT_TRUE(available.contains(window.frameGeometry())) << screen->name().toStdString();
        if (available.width() >= 1440) {
            EXPECT_EQ(window.size(), QSize(1100, 700));
        } else {
            EXPECT_GE(window.width(), 1000);
            EXPECT_EQ(window.height(), 700);
        }
        // At its minimum the window fits a 1024 x 768 screen with its
        // decoration, and its content is not squeezed below what it needs.
        const QSize minimum = window.minimumSize().grownBy(decoration);
        EXPECT_LE(minimum.width(), 1024);
        EXPECT_LE(minimum.height(), 768);
        const QWidget& content = *window.centralWidget();
        const QSize needed = content.minimumSizeHint().expandedTo(MainWindow::kMinimumSize);
        EXPECT_GE(content.minimumWidth(), needed.width());
        EXPECT_GE(content.minimumHeight(), needed.height());
        // The menu bar takes its height from the window, so the window's minimum must cover the
        // bar as well as the content. Otherwise the smallest window would squeeze the content
        // below its own minimum.
        EXPECT_GE(window.minimumHeight(), content.minimumHeight() + window.menuBar()->height());
    }
}

// Quitting really ends the main loop: from the application menu, with Ctrl+Q,
// and by closing the window on a desktop without a tray (with a tray, closing
// leaves the application running).
TEST_F(ContentViewTest, QuitsFromTheMenuAndFromAClosedWindowWithoutTray) {
    world.defaults.setBool(MainWindow::kOnboardingKey, true);
    const struct {
        const char* name;
        bool tray;
        std::function<void(MainWindow&)> act;
        bool quits;
    } cases[] = {
        {"menu", true, [](MainWindow& w) { w.quitAction()->trigger(); }, true},
        {"ctrl+q", true, [](MainWindow& w) { QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier); }, true},
        {"close without tray", false, [](MainWindow& w) { w.close(); }, true},
        {"close with tray", true, [](MainWindow& w) { w.close(); }, false},
    };
    for (const auto& c : cases) {
        AppEnvironment env = world.environment();
        int quits = 0;
        // Counts the requests and also ends the loop, so the test can tell a request that never
        // came from one that came twice.
        env.quit = [&] {
            ++quits;
            QCoreApplication::quit();
        };
        env.trayAvailable = [&c] { return c.tray; };
        // The guarded pointer covers a window that is destroyed during the test; deleting a null
        // pointer afterwards does nothing.
        QPointer<MainWindow> window = new MainWindow(env);
        window->show();
        // Key shortcuts are only matched in the active window, which the Ctrl+Q case depends on.
        QApplication::setActiveWindow(window);
        EXPECT_EQ(window->quitAction()->text(), QStringLiteral("Quit Tandro")) << c.name;
        EXPECT_EQ(window->quitAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q"))) << c.name;
        // This case is not supposed to quit, so it never enters the main loop; there would be
        // nothing to end it but the watchdog.
        if (!c.quits) {
            c.act(*window);
            test::settle();
            EXPECT_EQ(quits, 0) << c.name;
            delete window;
            continue;
        }
        // The action runs inside the main loop; quitting must end it. The
        // watchdog only keeps a broken quit from hanging the test.
        bool watchdog = false;
        // Queued with no delay, so it runs only once exec has started. A quit request made before
        // the loop runs would have no effect.
        QTimer::singleShot(0, window, [&] { c.act(*window); });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            watchdog = true;
            QCoreApplication::exit(1);
        });
        guard.start(10'000);
        // A normal quit returns 0 and the watchdog's exit returns 1, so the return value already
        // tells the two apart.
        EXPECT_EQ(QCoreApplication::exec(), 0) << c.name;
        EXPECT_EQ(quits, 1) << c.name;
        EXPECT_FALSE(watchdog) << c.name;
        delete window;
    }
}

// Ctrl+, opens the settings window from the main window.
TEST_F(ContentViewTest, CtrlCommaOpensSettings) {
    world.defaults.setBool(MainWindow::kOnboardingKey, true);
    MainWindow window(world.environment());
    window.show();
    QApplication::setActiveWindow(&window);
    EXPECT_EQ(window.settingsAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
    // The window is made active above so that the key reaches the menu shortcut. It leads to the
    // settings window callback, not to the one behind the sidebar's settings button.
    QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(std::count(world.events.begin(), world.events.end(), "settings window"), 1);
}

TEST_F(ContentViewTest, FirstRunSwitchesToContentOnceOnboardingCompletes) {
    // Nothing is stored about onboarding here, so the window opens with the onboarding view and
    // has no content view yet.
    MainWindow window(world.environment());
    EXPECT_EQ(window.contentView(), nullptr);
    int completed = 0;
    QObject::connect(&window, &MainWindow::onboardingCompleted, [&] { ++completed; });
    // Storing the flag is the only trigger: the window watches the defaults and swaps its content
    // within this call, so the pointer can be checked without running the event loop.
    world.defaults.setBool(MainWindow::kOnboardingKey, true);
    ASSERT_NE(window.contentView(), nullptr);
    EXPECT_EQ(window.size(), QSize(1100, 700));
    // Storing the same value again must not announce completion a second time, so the count stays
    // at one.
    world.defaults.setBool(MainWindow::kOnboardingKey, true);
    EXPECT_EQ(completed, 1);
}

}  // namespace
}  // namespace tandro
