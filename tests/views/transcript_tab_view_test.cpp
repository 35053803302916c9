/*
 * Drives a TranscriptTabView through its states and checks what it shows. Each test writes or
 * appends to a transcript file in a temporary folder, builds a tab on a meeting that points there,
 * shows it, and reads back its state, text and visible parts. The tab gets its tickers from a
 * manual clock, so the reload loop moves only when a test fires the reload interval, and a changed
 * file is looked for only after such a fire. Status can come from the library's copy or from a
 * recording source, so some tests make those differ from the meeting they hand over.
 */
#include "views/transcript_tab_view.h"

#include "core/design/appearance_center.h"
#include "core/design/copy_button.h"
#include "core/design/palette.h"
#include "views/processing_view.h"
#include "view_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tandro {
namespace {

using State = TranscriptTabView::State;
namespace fs = std::filesystem;

// LibraryFixture's constructor calls qtApp(), which matters because Qt needs its application
// object before the first widget is made. GoogleTest builds a new fixture for each test, so the
// temporary folder, library and clock start empty.
class TranscriptTabViewTest : public ::testing::Test, protected test::LibraryFixture {
protected:
    // The factory keeps a pointer to this clock, so the clock must outlive the tabs that use it.
    // As a fixture member it does, since the tabs are locals of the test bodies.
    test::ManualClock clock;

    // Lies in the folder that meeting() puts into folderURL. Meetings made in one test share that
    // folder, so a file left by one is also found by the next.
    fs::path transcriptFile() const { return folder / "transcript.md"; }

    // Returns the tab still hidden; the caller shows it once the files and the library are set up.
    std::unique_ptr<TranscriptTabView> makeTab(const Meeting& meeting) {
        auto tab = std::make_unique<TranscriptTabView>(meeting, &library, clock.factory());
        // Keeps the window off the desktop while show() still makes isVisible() true, which
        // onScreen() relies on.
        tab->setAttribute(Qt::WA_DontShowOnScreen);
        tab->resize(620, 420);
        return tab;
    }

    static QString shownText(const TranscriptTabView& tab) { return tab.transcriptTextView()->toPlainText(); }

    // The colour of the character at `position` of the shown text.
    static QColor colorAt(const TranscriptTabView& tab, int position) {
        // charFormat() describes the character before the cursor, so the cursor goes one past the
        // wanted character: for index 0 it stands at 1.
        QTextCursor cursor(tab.transcriptTextView()->document());
        cursor.setPosition(position + 1);
        return cursor.charFormat().foreground().color();
    }
};

// Runs one table over the tab's states. Text counts for more than status: a transcribing meeting
// with text shows the transcript plus a badge, and a recording with only a quick note shows the
// transcript instead of the waiting view.
TEST_F(TranscriptTabViewTest, EachStateOfTheTab) {
    struct Case {
        const char* name;
        MeetingStatus status;
        // No value means no file at all, while "" writes an empty file. Both end in the empty
        // state, but with different messages.
        std::optional<std::string> transcript;
        bool quickNote;
        State state;
        bool badge;
        const char* emptyMessage;
    } cases[] = {
        {"transcribing", MeetingStatus::transcribing, std::nullopt, false, State::transcribing, false, nullptr},
        {"transcribing-with-text", MeetingStatus::transcribing, "[00:05] Hello everyone", false, State::transcript,
         true, nullptr},
        {"recording-waiting", MeetingStatus::recording, std::nullopt, false, State::recordingWaiting, false, nullptr},
        {"recording-with-note", MeetingStatus::recording, std::nullopt, true, State::transcript, false, nullptr},
        {"no-transcript", MeetingStatus::ready, std::nullopt, false, State::empty, false, "No transcript yet"},
        {"empty-transcript", MeetingStatus::ready, "", false, State::empty, false, "Transcript is empty"},
        {"entries", MeetingStatus::ready,
         "[00:05] Welcome, everyone. Let's start with the roadmap.\n\n[00:40] The beta ships in May.\n\n"
         "[01:15] Budget review is next week.",
         true, State::transcript, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder. Without this, the text of "transcribing-with-text" would
        // still be there for "recording-waiting", which expects none.
        fs::remove(transcriptFile());
        if (c.transcript) test::writeFile(transcriptFile(), *c.transcript);
        Meeting meeting = this->meeting(c.status);
        if (c.quickNote) meeting.quickNotes = {{QUuid::createUuid(), 62, "Check the budget"}};
        auto tab = makeTab(meeting);
        tab->show();
        // Layout requests must run before visibility is checked, as they would before a real
        // paint.
        test::settle();

        EXPECT_EQ(tab->state(), c.state);
        EXPECT_EQ(test::onScreen(tab->processingView()), c.state == State::transcribing);
        if (c.state == State::transcribing) {
            EXPECT_EQ(tab->processingView()->message(), "Transcribing audio");
        }
        EXPECT_EQ(test::onScreen(tab->liveWaitingView()), c.state == State::recordingWaiting);
        EXPECT_EQ(test::onScreen(tab->transcriptTextView()), c.state == State::transcript);
        EXPECT_EQ(test::onScreen(tab->transcribingBadge()), c.badge);
        EXPECT_EQ(test::onScreen(tab->emptyStateView()), c.state == State::empty);
        if (c.emptyMessage) {
            EXPECT_EQ(tab->emptyMessage(), c.emptyMessage);
        }
        // The copy button only with entries; the clear button only with a search.
        EXPECT_EQ(test::onScreen(tab->copyButton()), !tab->entries().isEmpty());
        EXPECT_FALSE(test::onScreen(tab->clearButton()));
        EXPECT_EQ(tab->searchField()->placeholderText(), QString::fromUtf8("Search in transcript…"));
        test::render(tab.get(), QStringLiteral("transcript-tab-") + c.name);
    }
}

// Checks the laid-out text first, because the colour checks find their characters by searching in
// it.
TEST_F(TranscriptTabViewTest, StyledTextColoursLabelsAndNotes) {
    test::writeFile(transcriptFile(), "[00:05] Hello\n\n[00:20] More");
    Meeting meeting = this->meeting(MeetingStatus::ready);
    meeting.quickNotes = {{QUuid::createUuid(), 62, "Check"}};
    auto tab = makeTab(meeting);
    tab->show();
    const QString text = shownText(*tab);
    // The entry at 00:20 comes 15 seconds after the label 00:05 and so gets no label of its own.
    // The note at 62 seconds is 60 + 2, shown as 01:02, and is labelled.
    EXPECT_EQ(text, "00:05  Hello\n\nMore\n\n01:02  [Note]  Check");
    const QColor accent = Palette::accent().resolve(tab.get());
    const QColor amber = Palette::amber().resolve(tab.get());
    EXPECT_EQ(colorAt(*tab, int(text.indexOf("00:05"))), accent);
    EXPECT_EQ(colorAt(*tab, int(text.indexOf("01:02"))), amber);
    EXPECT_EQ(colorAt(*tab, int(text.indexOf("[Note]"))), amber);
    EXPECT_EQ(colorAt(*tab, int(text.indexOf("Check"))), amber);
    // Speech has no colour of its own: the view's text colour shows.
    QTextCursor cursor(tab->transcriptTextView()->document());
    cursor.setPosition(int(text.indexOf("Hello")) + 1);
    EXPECT_EQ(cursor.charFormat().foreground().style(), Qt::NoBrush);
}

// Checks where the tab takes its status from when the meeting it was given is out of date.
TEST_F(TranscriptTabViewTest, LiveStatusComesFromTheLibrary) {
    const Meeting meeting = this->meeting(MeetingStatus::recording);
    // The tab is handed a meeting that says recording, so the transcribing state below can only
    // come from the library.
    setLibraryStatus(meeting, MeetingStatus::transcribing);
    auto tab = makeTab(meeting);
    tab->show();
    EXPECT_EQ(tab->state(), State::transcribing);

    // As soon as a load finds entries, the transcript shows with the badge.
    test::writeFile(transcriptFile(), "[00:03] First words");
    // Stands for one pass of the reload loop, which is what notices the new file.
    clock.fire(TranscriptTabView::kReloadInterval);
    EXPECT_EQ(tab->state(), State::transcript);
    EXPECT_TRUE(test::onScreen(tab->transcribingBadge()));
    test::render(tab.get(), "transcript-tab-badge");

    // No tick is fired after this, so the badge must go because of the library's change and not
    // because of the next reload.
    setLibraryStatus(meeting, MeetingStatus::ready);
    EXPECT_FALSE(test::onScreen(tab->transcribingBadge()));

    // Without a library copy, the running recording's copy is read.
    Meeting recorded = this->meeting(MeetingStatus::recording);
    // Text left in the shared folder would give the transcript state and hide what is being
    // tested.
    fs::remove(transcriptFile());
    auto live = makeTab(recorded);
    Meeting engineCopy = recorded;
    engineCopy.status = MeetingStatus::transcribing;
    live->setRecordingMeetingSource([&] { return std::optional<Meeting>(engineCopy); });
    live->show();
    EXPECT_EQ(live->state(), State::transcribing);
}

TEST_F(TranscriptTabViewTest, SearchFiltersWithoutReadingTheFile) {
    test::writeFile(transcriptFile(), "[00:00] Alpha budget\n\n[00:30] Beta plan\n\n[01:10] Gamma budget");
    auto tab = makeTab(this->meeting(MeetingStatus::ready));
    tab->show();
    // Counted after the first load and compared at the end, so a read caused by typing, copying or
    // clearing would show.
    const int reads = tab->fileReads();
    EXPECT_EQ(shownText(*tab), "00:00  Alpha budget\n\nBeta plan\n\n01:10  Gamma budget");

    // Capitals against "Beta" in the file: the search ignores case.
    QTest::keyClicks(tab->searchField(), "BETA");
    EXPECT_EQ(tab->searchText(), "BETA");
    EXPECT_EQ(shownText(*tab), "00:30  Beta plan");  // its label shows now that 00:00 is hidden
    EXPECT_TRUE(test::onScreen(tab->clearButton()));
    test::render(tab.get(), "transcript-tab-search");

    // Typed keys add to what the field holds, so the first search is emptied before the second.
    tab->searchField()->clear();
    QTest::keyClicks(tab->searchField(), "nothing matches");
    // The state follows the loaded entries, not the matches: a search that finds nothing leaves an
    // empty transcript view and not the empty state.
    EXPECT_EQ(tab->state(), State::transcript);
    EXPECT_EQ(shownText(*tab), "");
    EXPECT_TRUE(test::onScreen(tab->copyButton()));
    QTest::mouseClick(tab->copyButton(), Qt::LeftButton);
    // Copying takes every entry whatever the search hides, each with its own time, even 00:30
    // whose label the view leaves out.
    EXPECT_EQ(QApplication::clipboard()->text(), "[00:00] Alpha budget\n\n[00:30] Beta plan\n\n[01:10] Gamma budget");

    QTest::mouseClick(tab->clearButton(), Qt::LeftButton);
    EXPECT_EQ(tab->searchText(), "");
    EXPECT_EQ(tab->searchField()->text(), "");
    EXPECT_EQ(shownText(*tab), "00:00  Alpha budget\n\nBeta plan\n\n01:10  Gamma budget");
    EXPECT_FALSE(test::onScreen(tab->clearButton()));
    EXPECT_EQ(tab->fileReads(), reads);
}

TEST_F(TranscriptTabViewTest, FollowsAGrowingFileAndNewQuickNotes) {
    Meeting meeting = this->meeting(MeetingStatus::recording);
    auto tab = makeTab(meeting);
    tab->show();
    EXPECT_EQ(tab->state(), State::recordingWaiting);
    // Showing the tab starts exactly one reload loop.
    EXPECT_EQ(clock.running(TranscriptTabView::kReloadInterval), 1);

    // Live appends land in the file; each pass of the loop shows them.
    storage.appendTranscript("[00:04] Good morning", folder);
    clock.fire(TranscriptTabView::kReloadInterval);
    EXPECT_EQ(shownText(*tab), "00:04  Good morning");
    storage.appendTranscript("[01:20] Next item", folder);
    clock.fire(TranscriptTabView::kReloadInterval);
    EXPECT_EQ(shownText(*tab), "00:04  Good morning\n\n01:20  Next item");
    // Taken after the second append has been read, so the two passes that follow meet an unchanged
    // file.
    const int reads = tab->fileReads();
    clock.fire(TranscriptTabView::kReloadInterval);
    clock.fire(TranscriptTabView::kReloadInterval);
    EXPECT_EQ(tab->fileReads(), reads);  // unchanged file, no read

    // A new quick note handed in by the host shows at once.
    meeting.quickNotes.append({QUuid::createUuid(), 30, "Decide on vendor"});
    tab->setMeeting(meeting);
    EXPECT_EQ(shownText(*tab), "00:04  Good morning\n\n00:30  [Note]  Decide on vendor\n\n01:20  Next item");
    EXPECT_EQ(tab->fileReads(), reads);

    // A file with Windows line ends still splits into blocks.
    test::writeFile(transcriptFile(), "[00:01] One\r\n\r\n[00:02] Two\r\n");
    clock.fire(TranscriptTabView::kReloadInterval);
    // Two blocks from the file plus the quick note the meeting still holds; the line end after the
    // last block adds no entry.
    EXPECT_EQ(tab->entries().size(), 3);

    // Another meeting: loads its own file and restarts the loop for it.
    Meeting other = this->meeting(MeetingStatus::ready);
    // The folder exists but holds no transcript, so text still shown after the switch would be the
    // first meeting's.
    other.folderURL = temp / "other";
    fs::create_directories(other.folderURL);
    tab->setMeeting(other);
    EXPECT_EQ(tab->state(), State::empty);
    EXPECT_EQ(tab->emptyMessage(), "No transcript yet");
    // One and not two: the loop of the former meeting must not go on beside the new one.
    EXPECT_EQ(clock.running(TranscriptTabView::kReloadInterval), 1);

    tab->hide();
    EXPECT_EQ(clock.running(TranscriptTabView::kReloadInterval), 0);
    // A QPointer turns null when its object is destroyed, which shows that the text view goes with
    // the tab.
    QPointer<QTextEdit> text = tab->transcriptTextView();
    tab.reset();
    EXPECT_TRUE(text.isNull());
    // The clock skips tickers that are gone or stopped, so zero means no tick is left to reach the
    // destroyed tab.
    EXPECT_EQ(clock.fire(TranscriptTabView::kReloadInterval), 0);
}

TEST_F(TranscriptTabViewTest, DarkAppearanceAndAMeetingWithoutFolder) {
    // The appearance is shared by the whole process. The destructor restores light however the
    // test ends, and being declared before the tabs it runs after they are destroyed.
    struct LightAgain {
        ~LightAgain() { AppearanceCenter::shared().setAppearance(Appearance::light); }
    } lightAgain;
    test::writeFile(transcriptFile(), "[00:05] Hello\n\n[01:10] Next steps");
    Meeting meeting = this->meeting(MeetingStatus::ready);
    meeting.quickNotes = {{QUuid::createUuid(), 62, "Check budget"}};
    auto tab = makeTab(meeting);
    tab->show();
    // Changed after the tab is shown, so text that is already styled has to be coloured anew.
    AppearanceCenter::shared().setAppearance(Appearance::dark);
    EXPECT_EQ(tab->transcriptTextView()->palette().color(QPalette::Base),
              Palette::surface().resolve(Appearance::dark));
    EXPECT_EQ(colorAt(*tab, int(shownText(*tab).indexOf("[Note]"))), Palette::amber().resolve(Appearance::dark));
    EXPECT_EQ(tab->searchField()->palette().color(QPalette::Text), Palette::textPrimary().resolve(Appearance::dark));
    QTest::keyClicks(tab->searchField(), "e");
    test::render(tab.get(), "transcript-tab-dark");

    // Files of the working directory are never taken for a folderless meeting's.
    const fs::path previous = fs::current_path();
    // An empty folder joined with a file name gives a relative path, which resolves against the
    // working directory. That directory now holds a transcript, so a tab that took it would show
    // "Hello".
    fs::current_path(folder);
    Meeting folderless = this->meeting(MeetingStatus::ready);
    folderless.folderURL.clear();
    auto empty = makeTab(folderless);
    empty->show();
    // The working directory belongs to the process too, so it is put back before the checks.
    fs::current_path(previous);
    EXPECT_EQ(empty->state(), State::empty);
    EXPECT_EQ(empty->emptyMessage(), "No transcript yet");
}

}  // namespace
}  // namespace tandro
