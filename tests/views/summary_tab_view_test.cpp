/*
 * Checks the summary tab against a notes file on disk, a library that knows the meeting's status,
 * and a clock that is fired by hand. The status and the sections parsed from the file together
 * decide what the tab shows, and while it is shown each tick lets it notice a changed file. The
 * tests therefore change the file or the status first, then show the tab or fire the clock, and
 * look at the state, the section views and the number of file reads. The last test runs the dots
 * of the progress placeholder on the same kind of clock.
 */
#include "views/summary_tab_view.h"

#include "core/design/copy_button.h"
#include "core/design/design_text.h"
#include "core/design/tq_action_item_row.h"
#include "views/processing_view.h"
#include "views/quick_notes_summary_section.h"
#include "view_test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QEnterEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace tandro {
namespace {

using namespace std::chrono_literals;
using State = SummaryTabView::State;
namespace fs = std::filesystem;

// The tests rely on details of this text: "Open Questions" holds nothing but "None" and gets no
// section, the summary stands last in the file but is shown second, and the first action item ends
// in a due day that copying leaves out.
const char* kNotes =
    "## 📌 Topic\nQuarterly planning\n\n"
    "## 👥 Attendees\n- Ana\n- Ben\n\n"
    "## ✅ Action Items\n- [ ] Design team: Send the deck — Friday\n- [ ] Ops: Book the room\n\n"
    "## ❓ Open Questions\n- None\n\n"
    "## 📝 Summary\nWe planned the quarter and agreed to ship in May.\nNext review in June.\n";

class SummaryTabViewTest : public ::testing::Test, protected test::LibraryFixture {
protected:
    // Lives in the fixture, so it outlasts the tabs that the tests create with its factory.
    test::ManualClock clock;

    fs::path summaryFile() const { return folder / "summary.md"; }

    // Rewrites the notes the way the writer does: a new file moved into place.
    void writeNotes(const std::string& text) {
        // Staged in the same folder, so the rename stays within one file system and swaps the file
        // in a single step. A reader finds the old notes or the new ones, not half of them.
        const fs::path staged = folder / ".summary.tmp";
        test::writeFile(staged, text);
        fs::rename(staged, summaryFile());
    }

    std::unique_ptr<SummaryTabView> makeTab(const Meeting& meeting) {
        auto tab = std::make_unique<SummaryTabView>(meeting, &library, clock.factory());
        // The widget gets its show events and layout without a window appearing on the screen.
        tab->setAttribute(Qt::WA_DontShowOnScreen);
        tab->resize(620, 560);
        return tab;
    }

    // Lists the headings in display order, without the quick notes, which have a section of their
    // own.
    static QStringList shownHeadings(const SummaryTabView& tab) {
        QStringList list;
        for (SummarySectionView* view : tab.sectionViews()) list.append(view->section().heading);
        return list;
    }
};

TEST_F(SummaryTabViewTest, EachStateOfTheTab) {
    struct Case {
        // The first two cases have complete notes on disk to prove that the status wins over the
        // file. A parse failure means that a file is there but yields nothing to show, so
        // "nothing-yet", which has no file, is plainly empty, and its quick notes do not change
        // that.
        const char* name;
        MeetingStatus status;
        std::optional<std::string> notes;
        bool quickNotes;
        State state;
        const char* processingMessage;
        bool parseFailure;
    } cases[] = {
        {"processing", MeetingStatus::transcribing, kNotes, false, State::processing, "Processing audio", false},
        {"summarizing", MeetingStatus::summarizing, kNotes, false, State::summarizing, "Summarizing notes", false},
        {"sections", MeetingStatus::ready, kNotes, true, State::sections, nullptr, false},
        {"failed-with-notes", MeetingStatus::failed, kNotes, false, State::sections, nullptr, false},
        {"nothing-yet", MeetingStatus::ready, std::nullopt, true, State::empty, nullptr, false},
        {"empty-file", MeetingStatus::ready, "", false, State::empty, nullptr, true},
        {"placeholders-only", MeetingStatus::ready, "## Attendees\nNone\n## Key Decisions\n- N/A\n", false,
         State::empty, nullptr, true},
        {"unreadable", MeetingStatus::ready, "## Topic\n\xff\xfe\n", false, State::empty, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rounds share one folder, so the file of the round before has to go. Removing a file
        // that is not there is no error.
        fs::remove(summaryFile());
        if (c.notes) writeNotes(*c.notes);
        // The tab is handed a meeting that says ready in each round. The status of the case goes
        // in through the library, so the tab has to look there.
        Meeting meeting = this->meeting(MeetingStatus::ready);
        if (c.quickNotes) {
            // 3725 s is 62 * 60 + 5, shown as "62:05" below. The later note stands first, so
            // sorting by time would be noticed.
            meeting.quickNotes = {{QUuid::createUuid(), 3725, "Ask about the budget"},
                                  {QUuid::createUuid(), 12, "Ana joins late"}};
        }
        setLibraryStatus(meeting, c.status);
        auto tab = makeTab(meeting);
        tab->show();

        EXPECT_EQ(tab->state(), c.state);
        EXPECT_EQ(test::onScreen(tab->processingView()), c.processingMessage != nullptr);
        if (c.processingMessage) {
            EXPECT_EQ(tab->processingView()->message(), c.processingMessage);
        }
        EXPECT_EQ(test::onScreen(tab->sectionsColumn()), c.state == State::sections);
        EXPECT_EQ(test::onScreen(tab->emptyStateView()), c.state == State::empty);
        EXPECT_EQ(tab->showsParseFailure(), c.parseFailure);
        const QList<DesignText*> emptyTexts = tab->emptyStateView()->findChildren<DesignText*>();
        // Both texts exist in every state and the failure line is found by its index, so what
        // counts below is whether it is on screen.
        ASSERT_EQ(emptyTexts.size(), 2);
        EXPECT_EQ(emptyTexts[1]->text(), "Could not parse the summary file.");
        EXPECT_EQ(test::onScreen(emptyTexts[1]), c.state == State::empty && c.parseFailure);

        if (c.state == State::sections) {
            // The order is that of the tab, not of the file: the summary moves up from the end to
            // second place.
            EXPECT_EQ(shownHeadings(*tab), (QStringList{"📌 Topic", "📝 Summary", "👥 Attendees", "✅ Action Items"}));
            // The quick notes come first, in their order, with minutes not folded into hours.
            EXPECT_EQ(test::onScreen(tab->quickNotesSection()), c.quickNotes);
            if (c.quickNotes) {
                QStringList times;
                for (auto* time : tab->quickNotesSection()->findChildren<DesignText*>("quickNoteTime")) {
                    times.append(time->text());
                }
                EXPECT_EQ(times, (QStringList{"62:05", "00:12"}));
                EXPECT_LT(tab->quickNotesSection()->y(), tab->sectionViews().first()->y());
            }
        }
        const QImage image = test::render(tab.get(), QStringLiteral("summary-tab-") + c.name);
        EXPECT_EQ(image.size(), QSize(620, 560));
    }
}

TEST_F(SummaryTabViewTest, StatusChangeShowsTheNotesAtOnce) {
    writeNotes(kNotes);
    const Meeting meeting = this->meeting(MeetingStatus::summarizing);
    setLibraryStatus(meeting, MeetingStatus::summarizing);
    auto tab = makeTab(meeting);
    tab->show();
    EXPECT_EQ(tab->state(), State::summarizing);
    EXPECT_FALSE(tab->parsedSections().isEmpty());  // read, but not shown while summarising

    // The library's copy turns ready; the host's value still says summarising.
    setLibraryStatus(meeting, MeetingStatus::ready);
    // The clock was not fired in between, so the status change alone has to bring up the sections.
    EXPECT_EQ(tab->state(), State::sections);
    EXPECT_TRUE(test::onScreen(tab->sectionsColumn()));
    EXPECT_EQ(tab->processingView(), nullptr);
}

// Through a meeting's life the placeholder names what is being done now: "Processing audio" while
// it is transcribed, "Summarizing notes" as soon as its notes are being made (while "summary.md"
// may already hold a stream's text), whatever older copies the host or a recording still hand in.
TEST_F(SummaryTabViewTest, ThePlaceholderFollowsTheStatusFromTranscribingToSummarizing) {
    const Meeting meeting = this->meeting(MeetingStatus::transcribing);
    setLibraryStatus(meeting, MeetingStatus::transcribing);
    auto tab = makeTab(meeting);
    // A second outdated copy: this source goes on saying transcribing after the library has moved
    // on.
    tab->setRecordingMeetingSource([meeting] { return std::optional<Meeting>(meeting); });
    tab->show();
    const auto shownText = [&tab] {
        const QList<DesignText*> texts = tab->processingView()->findChildren<DesignText*>();
        // Gives an empty string unless there is exactly one text, so an old label left beside the
        // new one fails the comparison.
        return texts.size() == 1 ? texts.front()->text() : QString();
    };
    ASSERT_NE(tab->processingView(), nullptr);
    EXPECT_EQ(shownText(), "Processing audio");

    setLibraryStatus(meeting, MeetingStatus::summarizing);
    // Half-written notes already hold a section with content, which must stay hidden while the
    // status is summarizing.
    writeNotes("## 📌 Topic\nhalf of the");
    tab->setMeeting(meeting);  // the host's value still says transcribing
    clock.fire(SummaryTabView::kReloadInterval);
    EXPECT_EQ(tab->state(), State::summarizing);
    ASSERT_NE(tab->processingView(), nullptr);
    EXPECT_TRUE(test::onScreen(tab->processingView()));
    EXPECT_EQ(tab->processingView()->message(), "Summarizing notes");
    EXPECT_EQ(shownText(), "Summarizing notes");
    EXPECT_FALSE(test::onScreen(tab->sectionsColumn()));
    EXPECT_FALSE(test::onScreen(tab->emptyStateView()));
}

TEST_F(SummaryTabViewTest, FollowsTheFileAsItGrowsAndSkipsUnchangedFiles) {
    writeNotes("## Topic\nPlanning\n");
    const Meeting meeting = this->meeting(MeetingStatus::ready);
    auto tab = makeTab(meeting);
    // The ticker starts when the tab is shown, not when it is built.
    EXPECT_EQ(clock.running(SummaryTabView::kReloadInterval), 0);
    tab->show();
    EXPECT_EQ(clock.running(SummaryTabView::kReloadInterval), 1);
    EXPECT_EQ(shownHeadings(*tab), QStringList{"Topic"});
    EXPECT_EQ(tab->fileReads(), 1);

    // An unchanged file is not read again.
    clock.fire(SummaryTabView::kReloadInterval);
    clock.fire(SummaryTabView::kReloadInterval);
    EXPECT_EQ(tab->fileReads(), 1);

    writeNotes("## Topic\nPlanning\n\n## Attendees\n- Ana\n");
    EXPECT_EQ(clock.fire(SummaryTabView::kReloadInterval), 1);
    EXPECT_EQ(tab->fileReads(), 2);
    EXPECT_EQ(shownHeadings(*tab), (QStringList{"Topic", "Attendees"}));
    test::render(tab.get(), "summary-tab-grown");

    // Off screen the loop stops; back on screen it loads at once.
    tab->hide();
    EXPECT_EQ(clock.running(SummaryTabView::kReloadInterval), 0);
    writeNotes("## Topic\nPlanning\n\n## Attendees\n- Ana\n- Ben\n");
    tab->show();
    // The third read comes from show() itself, as the clock has not been fired since the file
    // changed.
    EXPECT_EQ(tab->fileReads(), 3);
    EXPECT_EQ(clock.running(SummaryTabView::kReloadInterval), 1);

    // A removed file empties the tab.
    fs::remove(summaryFile());
    clock.fire(SummaryTabView::kReloadInterval);
    EXPECT_EQ(tab->state(), State::empty);
    // A missing file is no parse failure, unlike an empty one.
    EXPECT_FALSE(tab->showsParseFailure());

    // The tickers go with the tab.
    QPointer<ViewTicker> ticker = tab->reloadTimer();
    tab.reset();
    EXPECT_TRUE(ticker.isNull());
    EXPECT_EQ(clock.fire(SummaryTabView::kReloadInterval), 0);
}

TEST_F(SummaryTabViewTest, ATickSurvivesReloads) {
    writeNotes(kNotes);
    const Meeting meeting = this->meeting(MeetingStatus::ready);
    auto tab = makeTab(meeting);
    tab->show();
    // Looks the rows up afresh on each call, because a reload can rebuild the sections and delete
    // the old rows. A list kept across clock.fire() could point at dead widgets.
    const auto actionRows = [&] {
        for (SummarySectionView* view : tab->sectionViews()) {
            if (!view->actionRows().isEmpty()) return view->actionRows();
        }
        return QList<TQActionItemRow*>{};
    };
    ASSERT_EQ(actionRows().size(), 2);
    QTest::mouseClick(actionRows()[1]->checkBox(), Qt::LeftButton);
    EXPECT_TRUE(actionRows()[1]->isChecked());
    test::render(tab.get(), "summary-tab-ticked");

    // The same notes written again are read again and keep the tick.
    writeNotes(kNotes);
    clock.fire(SummaryTabView::kReloadInterval);
    // The text is the same but the file is a new one moved into place, so it counts as changed.
    EXPECT_EQ(tab->fileReads(), 2);
    EXPECT_TRUE(actionRows()[1]->isChecked());

    // Notes that grow rebuild the sections; the tick stays with its item.
    writeNotes(std::string(kNotes) + "\n## Next steps\n- Review in June\n");
    clock.fire(SummaryTabView::kReloadInterval);
    EXPECT_EQ(tab->fileReads(), 3);
    // The four sections from before and "Next steps".
    EXPECT_EQ(tab->sectionViews().size(), 5);
    ASSERT_EQ(actionRows().size(), 2);
    EXPECT_FALSE(actionRows()[0]->isChecked());
    EXPECT_TRUE(actionRows()[1]->isChecked());
    // There are two rows but one stored state: the row that was not clicked has no entry.
    EXPECT_EQ(tab->actionItemStates().size(), 1);

    // A click anywhere on the row flips the tick too.
    QTest::mouseClick(actionRows()[0]->taskText(), Qt::LeftButton);
    EXPECT_TRUE(actionRows()[0]->isChecked());
    // Five pixels from the right edge and from the top, away from the check box. This second click
    // on the row takes the tick off again.
    QTest::mouseClick(actionRows()[0], Qt::LeftButton, {}, QPoint(actionRows()[0]->width() - 5, 5));
    EXPECT_FALSE(actionRows()[0]->isChecked());

    // Another meeting starts with no ticks.
    Meeting other = this->meeting(MeetingStatus::ready);
    tab->setMeeting(other);
    EXPECT_TRUE(tab->actionItemStates().isEmpty());
    // The rows are still there, so the tick is missing because the meeting changed and not because
    // the list is empty.
    EXPECT_FALSE(actionRows().isEmpty());
    EXPECT_FALSE(actionRows()[1]->isChecked());
    // Changing the meeting neither stops the ticker nor starts a second one.
    EXPECT_EQ(clock.running(SummaryTabView::kReloadInterval), 1);
}

TEST_F(SummaryTabViewTest, HoverRevealsTheSectionCopyButtonAndCopyTextsReachTheClipboard) {
    writeNotes(kNotes);
    auto tab = makeTab(this->meeting(MeetingStatus::ready));
    tab->show();
    // Index 3 follows from the display order of kNotes: topic, summary, attendees, action items.
    // The assertion after it stops the test if that order changes.
    SummarySectionView* actions = tab->sectionViews().at(3);
    ASSERT_EQ(actions->section().content.kind, SectionContent::Kind::actionItems);
    EXPECT_FALSE(actions->copyButton()->isVisible());
    // Enter and leave are sent by hand, so the result does not depend on where the real pointer
    // is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(actions, &enter);
    EXPECT_TRUE(actions->isHovered());
    EXPECT_TRUE(actions->copyButton()->isVisible());
    test::render(tab.get(), "summary-tab-hover");
    QTest::mouseClick(actions->copyButton(), Qt::LeftButton);
    // The line "- [ ] Design team: Send the deck — Friday" loses its check box and its due day and
    // gets a bullet.
    EXPECT_EQ(QApplication::clipboard()->text(),
              QString::fromUtf8("✅ Action Items\n• Design team: Send the deck\n• Ops: Book the room"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(actions, &leave);
    EXPECT_FALSE(actions->copyButton()->isVisible());

    QTest::mouseClick(tab->copyAllButton(), Qt::LeftButton);
    const QString all = QApplication::clipboard()->text();
    // Copying everything follows the display order too, so the summary comes right after the
    // topic.
    EXPECT_TRUE(all.startsWith("📌 Topic\nQuarterly planning\n\n📝 Summary\nWe planned"));
    EXPECT_FALSE(all.contains("Friday"));
}

TEST_F(SummaryTabViewTest, AFolderlessMeetingReadsNoFileOfTheWorkingDirectory) {
    writeNotes(kNotes);
    const fs::path previous = fs::current_path();
    // With an empty folder path, "summary.md" would be a relative name. The working directory is
    // moved to where such a file exists, so a tab that tried to read it would find sections.
    fs::current_path(folder);
    Meeting folderless = this->meeting(MeetingStatus::ready);
    folderless.folderURL.clear();
    auto tab = makeTab(folderless);
    tab->show();
    // The working directory belongs to the whole process, so it is put back as soon as show() has
    // done its loading and before any check.
    fs::current_path(previous);
    EXPECT_EQ(tab->state(), State::empty);
    EXPECT_TRUE(tab->parsedSections().isEmpty());
    EXPECT_FALSE(tab->showsParseFailure());
}

TEST(ProcessingViewTest, DotsCountUpWhileOnScreen) {
    test::qtApp();
    // Declared before the view, so it is destroyed after it.
    test::ManualClock clock;
    ProcessingView view("Processing audio", clock.factory());
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(300, 200);
    EXPECT_EQ(view.timer(), nullptr);
    view.show();
    QStringList seen{view.displayText()};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(clock.fire(ProcessingView::kDotInterval), 1);
        seen.append(view.displayText());
    }
    // The dots go round in steps of four, from none to three and back to none. The text before the
    // first tick and five ticks make six entries.
    EXPECT_EQ(seen, (QStringList{"Processing audio", "Processing audio.", "Processing audio..",
                                 "Processing audio...", "Processing audio", "Processing audio."}));
    view.hide();
    EXPECT_EQ(view.timer(), nullptr);
    EXPECT_EQ(clock.fire(ProcessingView::kDotInterval), 0);
}

}  // namespace
}  // namespace tandro
