/*
 * Drives the metadata tab through real key presses and clicks, and checks the fields, the save
 * bar, the file rows and where a save ends up. An edit makes the save bar appear; a save then
 * either shows a confirmation, which a scheduled step ends, or reports a failure and keeps the
 * edits. A finished meeting is saved through the library to metadata.json, and a meeting being
 * recorded is changed in the recorder instead. The fixture replaces the recorder, the scheduler
 * and the file manager, so that time and outside effects stay under the test's control.
 */
#include "views/metadata_tab_view.h"

#include "core/design/design_fonts.h"
#include "core/design/design_text.h"
#include "core/duration_monitor.h"
#include "tests/views/scripted_recorder.h"
#include "tests/views/view_test_support.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace tandro {
namespace {

using namespace std::chrono_literals;

class MetadataTabViewTest : public ::testing::Test {
protected:
    // Adds the meeting to the library before a tab exists, since the tests read the result of a
    // save from the library's first meeting.
    MetadataTabViewTest() {
        meeting = world.meeting(MeetingStatus::ready);
        meeting.attendees = {"Ana", "Bo"};
        world.library.addMeeting(meeting);
    }

    // `check` answers the write check; by default the library's real one.
    std::unique_ptr<MetadataTabView> makeTab(meeting_edits::WriteCheck check = {}) {
        MetadataTabView::Services services;
        services.library = &world.library;
        services.recorder = &recorder;
        // Delayed steps wait in the manual scheduler until a test runs them, so the confirmation
        // lasts as long as the test needs.
        services.scheduler = steps.scheduler();
        services.writeCheck = std::move(check);
        // Records the path instead of opening a file manager. The lambda holds the fixture's
        // address, so a tab must not outlive the fixture.
        services.reveal = [this](const std::filesystem::path& file) { revealed.push_back(file); };
        auto tab = std::make_unique<MetadataTabView>(meeting, std::move(services));
        tab->resize(640, 900);
        tab->show();
        test::settle();
        return tab;
    }

    // Sends key presses instead of calling setText, because QLineEdit emits textEdited only for
    // edits by the user. With everything selected, the first key replaces the old text; an empty
    // string has no keys to send, so Backspace deletes the selection.
    void typeInto(QLineEdit* field, const QString& text) {
        field->selectAll();
        if (text.isEmpty()) {
            QTest::keyClick(field, Qt::Key_Backspace);
        } else {
            QTest::keyClicks(field, text);
        }
    }

    // The write finishes asynchronously; the event loop has to run for its result to arrive.
    void waitForSave(MetadataTabView& tab) {
        ASSERT_TRUE(test::processEventsUntil([&] { return !tab.isSaving(); }));
    }

    test::LibraryFixture world;
    DurationMonitor monitor;
    // Takes the monitor, which is declared before it and therefore built first and destroyed last.
    test::ScriptedRecorder recorder{monitor};
    test::ManualScheduler steps;
    Meeting meeting;
    std::vector<std::filesystem::path> revealed;
};

TEST_F(MetadataTabViewTest, OpensWithTheMeetingAndNoSaveBar) {
    auto tab = makeTab();
    EXPECT_EQ(tab->titleField()->text(), "Planning");
    EXPECT_EQ(tab->attendeesField()->text(), "Ana, Bo");
    EXPECT_EQ(tab->tagsField()->text(), "");
    EXPECT_FALSE(tab->saveBar()->isVisible());

    // Return without an edit does nothing.
    QTest::keyClick(tab->titleField(), Qt::Key_Return);
    EXPECT_FALSE(tab->saveBar()->isVisible());
    EXPECT_TRUE(steps.steps.empty());

    const QList<QPair<QString, QString>> details = tab->shownDetails();
    ASSERT_EQ(details.size(), 6);
    // The meeting has no duration, which shows as a dash and not as zero.
    EXPECT_EQ(details[1], qMakePair(QStringLiteral("Duration"), QStringLiteral("\u2014")));
    // Only the last part of the folder's path is shown.
    EXPECT_EQ(details[4], qMakePair(QStringLiteral("Folder"), QStringLiteral("meeting")));

    // Short values in the system design, 21 characters and more monospaced.
    for (DesignText* text : tab->findChildren<DesignText*>()) {
        if (text->text() == "meeting" || text->text() == details[5].second) {
            EXPECT_EQ(text->textFont().family(), DesignFonts::systemFamily()) << text->text().toStdString();
        }
        if (text->text() == details[0].second && details[0].second.size() >= 21) {
            EXPECT_EQ(text->textFont().family(), DesignFonts::monospacedFamily());
        }
    }
}

TEST_F(MetadataTabViewTest, FilesListedByWhatIsOnDisk) {
    // Written before the tab is made, because a row's state comes from the disk at the time the
    // content is built.
    test::writeFile(world.folder / "transcript.md", "[00:00] Hi");
    auto tab = makeTab();
    const QList<FileRow*> rows = tab->fileRows();
    ASSERT_EQ(rows.size(), 4);
    const bool expected[] = {false, true, false, true};  // metadata.json is always offered
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rows[i]->exists(), expected[i]) << rows[i]->name().toStdString();
        EXPECT_EQ(rows[i]->url(), world.folder / rows[i]->name().toStdString());
    }
    rows[3]->showInFiles();
    EXPECT_EQ(revealed, std::vector<std::filesystem::path>{world.folder / "metadata.json"});

    test::writeFile(world.folder / "summary.md", "## 📝 Summary\n- x");
    // A file that appears later is noticed on a rebuild. The rows are fetched again afterwards
    // instead of using the earlier list, whose widgets a rebuild may have replaced.
    tab->rebuildContent();
    EXPECT_TRUE(tab->fileRows()[2]->exists());
}

TEST_F(MetadataTabViewTest, SaveBarThroughEditSaveAndConfirmation) {
    auto tab = makeTab();
    // Splitting at commas, trimming and dropping empty parts turns this into "Ana" and "Bo", the
    // list the meeting already has. The new tag is thus the only real change in this save.
    typeInto(tab->attendeesField(), QStringLiteral(" Ana ,, Bo ,  "));
    typeInto(tab->tagsField(), QStringLiteral("Q1"));
    ASSERT_TRUE(tab->saveBar()->isVisible());
    EXPECT_TRUE(tab->revertButton()->isVisible());
    EXPECT_EQ(tab->saveButton()->text(), "Save changes");
    test::render(tab.get(), QStringLiteral("metadata-tab-edited"));

    // Return in any of these fields is a second way to save; here it stands in for the button.
    QTest::keyClick(tab->tagsField(), Qt::Key_Return);
    waitForSave(*tab);
    EXPECT_TRUE(tab->showSaved());
    EXPECT_EQ(tab->saveButton()->text(), "Saved");
    EXPECT_FALSE(tab->saveButton()->isEnabled());
    EXPECT_FALSE(tab->revertButton()->isVisible());
    EXPECT_EQ(tab->attendeesField()->text(), " Ana ,, Bo ,  ");  // as typed until the next load
    EXPECT_EQ(world.library.meetings().first().attendees, (QStringList{"Ana", "Bo"}));
    EXPECT_EQ(world.library.meetings().first().tags, (QStringList{"Q1"}));
    const std::string file = test::readFile(world.folder / "metadata.json");
    // Looks for the quoted tag in the file itself, so the save is proven on disk and not just in
    // the library's memory.
    EXPECT_NE(file.find("\"Q1\""), std::string::npos) << file;
    test::render(tab.get(), QStringLiteral("metadata-tab-saved"));

    // An edit during the confirmation waits for it; Return does not save.
    typeInto(tab->titleField(), QStringLiteral("Retro"));
    QTest::keyClick(tab->titleField(), Qt::Key_Return);
    EXPECT_EQ(world.library.meetings().first().title, "Planning");
    // Exactly one step was scheduled by the save. Running it ends the confirmation, and the bar
    // stays because "Retro" is still unsaved.
    EXPECT_EQ(steps.run(1500ms), 1);
    EXPECT_FALSE(tab->showSaved());
    EXPECT_TRUE(tab->saveBar()->isVisible());
    EXPECT_EQ(tab->saveButton()->text(), "Save changes");

    // Reverting loads the saved meeting again, so the attendees also change from the text as typed
    // to the tidy "Ana, Bo".
    QTest::mouseClick(tab->revertButton(), Qt::LeftButton);
    EXPECT_EQ(tab->titleField()->text(), "Planning");
    EXPECT_EQ(tab->attendeesField()->text(), "Ana, Bo");
    EXPECT_FALSE(tab->saveBar()->isVisible());
}

// A title of spaces is not an error: the save succeeds and is confirmed, but the stored title
// stays.
TEST_F(MetadataTabViewTest, BlankTitleKeepsTheOldOne) {
    auto tab = makeTab();
    typeInto(tab->titleField(), QStringLiteral("   "));
    QTest::mouseClick(tab->saveButton(), Qt::LeftButton);
    waitForSave(*tab);
    EXPECT_TRUE(tab->showSaved());
    EXPECT_EQ(world.library.meetings().first().title, "Planning");
}

TEST_F(MetadataTabViewTest, FailedWriteIsReportedAndKeepsTheEdits) {
    meeting.folderURL = world.temp / "gone";  // the write cannot land
    world.library.updateMeeting(meeting);
    // updateMeeting starts a save of its own; waiting for it keeps its result from mixing with
    // that of the tab's save.
    world.library.waitForPendingSaves();
    auto tab = makeTab();
    typeInto(tab->titleField(), QStringLiteral("Budget"));
    QTest::mouseClick(tab->saveButton(), Qt::LeftButton);
    waitForSave(*tab);
    EXPECT_FALSE(tab->showSaved());
    EXPECT_TRUE(tab->saveFailed());
    EXPECT_TRUE(tab->hasChanges());
    EXPECT_TRUE(tab->failureText()->isVisible());
    EXPECT_EQ(tab->saveButton()->text(), "Save changes");
    EXPECT_TRUE(tab->saveButton()->isEnabled());
    // No step may be scheduled after a failure, as there is no confirmation to end.
    EXPECT_TRUE(steps.steps.empty());
    test::render(tab.get(), QStringLiteral("metadata-tab-failed"));
}

TEST_F(MetadataTabViewTest, SaveWhileRecordingGoesIntoTheRecording) {
    meeting.status = MeetingStatus::recording;
    recorder.begin(meeting);
    recorder.addQuickNote(QStringLiteral("note"));
    int checks = 0;
    // Counts the calls and never answers. If the tab did ask for a write check here, the save
    // would stay open and the count would show it.
    auto tab = makeTab([&](const Meeting&, QObject*, std::function<void(bool)>) { ++checks; });
    typeInto(tab->tagsField(), QStringLiteral("Live, Q2"));
    QTest::mouseClick(tab->saveButton(), Qt::LeftButton);
    EXPECT_EQ(checks, 0);  // nothing to write yet
    // True right after the click, without waiting, because nothing is written to disk on this
    // path.
    EXPECT_TRUE(tab->showSaved());
    EXPECT_EQ(recorder.currentMeeting()->tags, (QStringList{"Live", "Q2"}));
    // The note was added to the recorder's meeting after it began. It must survive, so a save may
    // change only the edited fields and not put the tab's older copy in place of the recorder's
    // meeting.
    EXPECT_EQ(recorder.currentMeeting()->quickNotes.size(), 1);
    EXPECT_EQ(recorder.pendingTitle(), "Planning");
    // The library's copy stays as it was; the new tags exist only in the recorder for now.
    EXPECT_TRUE(world.library.meetings().first().tags.isEmpty());
}

}  // namespace
}  // namespace tandro
