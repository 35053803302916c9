/*
 * Checks where an edit to a meeting's title or details ends up. An edit to the meeting being
 * recorded or paused goes to the recorder, an edit to another meeting goes to the library and its
 * metadata file, and a blank or unchanged title goes nowhere; the returned target says which it
 * was. The details tests also check that a save from an old copy keeps newer data. File contents
 * are read after the library's pending saves have finished.
 */
#include "views/meeting_edits.h"

#include "core/duration_monitor.h"
#include "tests/views/scripted_recorder.h"
#include "tests/views/view_test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tandro {
namespace {

using meeting_edits::Target;

std::string readMetadata(const std::filesystem::path& folder) {
    return test::readFile(folder / "metadata.json");
}

// Each test starts with one ready meeting, titled Planning and attended by Ana, in the library.
// The shown member is the copy a view would hold, and it does not follow later changes in the
// library.
class MeetingEditsTest : public ::testing::Test {
protected:
    MeetingEditsTest() {
        shown = world.meeting(MeetingStatus::ready);
        shown.attendees = {"Ana"};
        world.library.addMeeting(shown);
    }

    // A recording of another meeting, with a bookmark and a quick note taken.
    Meeting startRecording(const Meeting& meeting) {
        recorder.begin(meeting);
        recorder.addBookmark(QStringLiteral("key point"));
        recorder.addQuickNote(QStringLiteral("remember budget"));
        // Returns a copy taken after the bookmark and the note, so it carries both.
        return *recorder.currentMeeting();
    }

    test::LibraryFixture world;
    // Declared before the recorder, which is constructed from it.
    DurationMonitor monitor;
    test::ScriptedRecorder recorder{monitor};
    Meeting shown;
};

TEST_F(MeetingEditsTest, TitleGoesToTheLibraryAndItsFile) {
    EXPECT_EQ(meeting_edits::saveTitle(shown, QStringLiteral("  Budget review\t"), shown.title, &recorder,
                                       &world.library),
              Target::library);
    world.library.waitForPendingSaves();
    EXPECT_EQ(world.library.meetings().first().title, "Budget review");
    // The selected meeting has to take the new title too, not just the list entry.
    EXPECT_EQ(world.library.selectedMeeting()->title, "Budget review");
    EXPECT_NE(readMetadata(world.folder).find("\"title\": \"Budget review\""), std::string::npos);
    EXPECT_TRUE(recorder.pendingTitle().isEmpty());
}

TEST_F(MeetingEditsTest, BlankOrUnchangedTitleChangesNothing) {
    // The last case is the current title with blanks around it; it is trimmed before the
    // comparison and so counts as unchanged.
    for (const QString& edited : {QString(), QStringLiteral("   "), QStringLiteral(" Planning ")}) {
        EXPECT_EQ(meeting_edits::saveTitle(shown, edited, QStringLiteral("Planning"), &recorder, &world.library),
                  Target::none)
            << edited.toStdString();
    }
    EXPECT_EQ(world.library.meetings().first().title, "Planning");
}

TEST_F(MeetingEditsTest, TitleWhileRecordingGoesToTheRecordedMeetingOnly) {
    Meeting recorded = world.meeting(MeetingStatus::recording);
    recorded.title = QStringLiteral("Live");
    startRecording(recorded);

    // Renaming the recorded meeting: the recording takes it, the library does not.
    EXPECT_EQ(meeting_edits::saveTitle(recorded, QStringLiteral("Standup"), "Live", &recorder, &world.library),
              Target::recording);
    EXPECT_EQ(recorder.pendingTitle(), "Standup");
    EXPECT_EQ(recorder.currentMeeting()->title, "Standup");
    EXPECT_EQ(world.library.meetings().first().title, "Planning");

    // Renaming a library meeting shown while recording leaves the recording alone.
    recorder.pause();
    // The recording is paused but still active, and the differing id alone sends this edit to the
    // library.
    EXPECT_EQ(meeting_edits::saveTitle(shown, QStringLiteral("Retro"), shown.title, &recorder, &world.library),
              Target::library);
    EXPECT_EQ(recorder.currentMeeting()->title, "Standup");
    EXPECT_EQ(recorder.pendingTitle(), "Standup");
    EXPECT_EQ(world.library.meetings().first().title, "Retro");
}

TEST_F(MeetingEditsTest, DetailsWhileRecordingKeepWhatTheRecordingTook) {
    Meeting recorded = world.meeting(MeetingStatus::recording);
    recorded.title = QStringLiteral("Live");
    const Meeting stale = recorded;  // the view's copy, taken before the notes
    startRecording(recorded);
    monitor.setSeconds(42);
    recorder.addQuickNote(QStringLiteral("later note"));

    // The stale copy has no bookmark or notes. Just the edited fields may be carried over to the
    // recorder's meeting; storing the whole copy would lose what was taken since.
    const meeting_edits::DetailsSave save = meeting_edits::saveDetails(
        stale, QStringLiteral(" "), QStringLiteral("Ana, Bo"), QStringLiteral("Q1"), &recorder, &world.library);
    EXPECT_EQ(save.target, Target::recording);
    const Meeting now = *recorder.currentMeeting();
    EXPECT_EQ(now.title, "Live");  // blank keeps the title
    EXPECT_EQ(recorder.pendingTitle(), "Live");
    EXPECT_EQ(now.attendees, (QStringList{"Ana", "Bo"}));
    EXPECT_EQ(now.tags, (QStringList{"Q1"}));
    EXPECT_EQ(now.bookmarks.size(), 1);
    // One note comes from startRecording and one was added after the copy was made.
    EXPECT_EQ(now.quickNotes.size(), 2);
    EXPECT_EQ(world.library.meetings().size(), 1);
    EXPECT_EQ(world.library.meetings().first().attendees, (QStringList{"Ana"}));
}

TEST_F(MeetingEditsTest, DetailsOfAnotherMeetingWhileRecordingGoToTheLibrary) {
    startRecording(world.meeting(MeetingStatus::recording));
    // The commas around Bo leave empty items, which are dropped, and the empty tags text gives no
    // tags.
    const meeting_edits::DetailsSave save = meeting_edits::saveDetails(
        shown, QStringLiteral("Retro"), QStringLiteral(",Bo,"), QStringLiteral(""), &recorder, &world.library);
    EXPECT_EQ(save.target, Target::library);
    EXPECT_EQ(save.saved.title, "Retro");
    EXPECT_EQ(save.saved.attendees, (QStringList{"Bo"}));
    // Both meetings start out as Planning, so Retro appearing here would mean the edit had reached
    // the recording.
    EXPECT_EQ(recorder.currentMeeting()->title, "Planning");
    EXPECT_TRUE(recorder.currentMeeting()->attendees.isEmpty());
    world.library.waitForPendingSaves();
    EXPECT_TRUE(meeting_edits::metadataFileHolds(save.saved));
}

TEST_F(MeetingEditsTest, DetailsKeepTheLibrarysNewerFields) {
    Meeting newer = shown;
    newer.status = MeetingStatus::summarizing;
    newer.durationSeconds = 90;
    world.library.updateMeeting(newer);
    // The shown copy still says ready and has no 90 seconds. The save must start from the
    // library's entry and change just title, attendees and tags. A null recorder is accepted and
    // means that no recording is considered.
    const meeting_edits::DetailsSave save = meeting_edits::saveDetails(
        shown, QStringLiteral("\t"), QStringLiteral("Ana"), QStringLiteral("x, y"), nullptr, &world.library);
    EXPECT_EQ(save.saved.title, "Planning");
    EXPECT_EQ(world.library.meetings().first().status, MeetingStatus::summarizing);
    EXPECT_EQ(world.library.meetings().first().durationSeconds, 90);
    EXPECT_EQ(world.library.meetings().first().tags, (QStringList{"x", "y"}));
}

TEST_F(MeetingEditsTest, WriteCheckTellsAWrittenFileFromAFailedOne) {
    const meeting_edits::WriteCheck check = meeting_edits::libraryWriteCheck(&world.library);
    // The answer comes through a callback, so events are processed until it arrives. The optional
    // keeps "no answer" apart from false: an empty one equals neither true nor false, and both
    // checks below would fail.
    auto run = [&](const Meeting& saved) {
        std::optional<bool> answer;
        QObject context;
        check(saved, &context, [&](bool written) { answer = written; });
        test::processEventsUntil([&] { return answer.has_value(); });
        return answer;
    };

    const meeting_edits::DetailsSave good = meeting_edits::saveDetails(
        shown, QStringLiteral("Written"), QString(), QString(), nullptr, &world.library);
    EXPECT_EQ(run(good.saved), true);

    // A meeting whose folder is gone: the library's write fails.
    Meeting lost = world.meeting(MeetingStatus::ready);
    // This folder is not created, so there is nowhere to write the metadata file.
    lost.folderURL = world.temp / "gone";
    world.library.addMeeting(lost);
    const meeting_edits::DetailsSave bad =
        meeting_edits::saveDetails(lost, QStringLiteral("Lost"), QString(), QString(), nullptr, &world.library);
    // The target says where the edit went, not that it reached the disk; the write check is what
    // reveals the failure.
    EXPECT_EQ(bad.target, Target::library);
    EXPECT_EQ(run(bad.saved), false);
}

}  // namespace
}  // namespace tandro
