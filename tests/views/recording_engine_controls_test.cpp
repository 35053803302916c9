// The views' recording controls over the real recording engine: edits of the
// recorded meeting reach it, and reach the library once it is handed over.

#include "views/recording_engine_controls.h"

#include "tests/pipeline/recording_fixture.h"
#include "tests/views/view_test_support.h"

#include <gtest/gtest.h>

namespace tandro {
namespace {

TEST(RecordingEngineControlsTest, EditsOfTheRecordedMeetingSurviveTheStop) {
    test::RecordingWorld world;
    RecordingEngineControls controls(*world.engine, nullptr, world.library.get());
    // No recording has been started yet, so an edit must be refused whatever id it carries.
    EXPECT_FALSE(controls.updateCurrentMeeting(QUuid::createUuid(), MeetingEdit{QStringLiteral("x"), {}, {}}));

    world.engine->start(QStringLiteral("Weekly"));
    ASSERT_TRUE(world.engine->currentMeeting());
    const QUuid id = world.engine->currentMeeting()->id;
    world.run(1.0);
    world.engine->addQuickNote(QStringLiteral("budget"));
    world.engine->addBookmark(QStringLiteral("here"));

    // A random id cannot match the recorded meeting: the edit is refused and the title stays
    // "Weekly". This keeps an edit meant for one meeting from landing on another.
    EXPECT_FALSE(controls.updateCurrentMeeting(QUuid::createUuid(), MeetingEdit{QStringLiteral("Other"), {}, {}}));
    EXPECT_EQ(world.engine->currentMeeting()->title, "Weekly");

    // The three values are title, attendees and tags, in that order, as the checks on the library
    // entry below show.
    ASSERT_TRUE(controls.updateCurrentMeeting(
        id, MeetingEdit{QStringLiteral("Budget review"), QStringList{"Ana", "Bo"}, QStringList{"Q1"}}));
    EXPECT_EQ(world.engine->currentMeeting()->title, "Budget review");
    // The pending title has to follow the edit too; the same new name is expected in both places.
    EXPECT_EQ(world.engine->pendingTitle(), "Budget review");
    // An edit replaces title, attendees and tags, while the note and the bookmark added before it
    // must stay.
    EXPECT_EQ(world.engine->currentMeeting()->quickNotes.size(), 1);
    EXPECT_EQ(world.engine->currentMeeting()->bookmarks.size(), 1);

    world.run(0.5);
    world.engine->stop();
    // The attendees may reach the library only after events have run, so this polls until the
    // entry exists and carries them.
    ASSERT_TRUE(test::processEventsUntil([&] {
        const auto entry = world.libraryEntry(id);
        return entry && !entry->attendees.isEmpty();
    }));
    const Meeting entry = *world.libraryEntry(id);
    EXPECT_EQ(entry.title, "Budget review");
    EXPECT_EQ(entry.attendees, (QStringList{"Ana", "Bo"}));
    EXPECT_EQ(entry.tags, (QStringList{"Q1"}));
    EXPECT_EQ(entry.quickNotes.size(), 1);
    EXPECT_EQ(world.library->selectedMeeting()->tags, (QStringList{"Q1"}));

    ASSERT_TRUE(world.waitForFinalizing());
    // Finalising moves the library's entry on from transcribing, keeping the edits.
    ASSERT_TRUE(test::processEventsUntil([&] {
        const auto entry = world.libraryEntry(id);
        return entry && entry->status != MeetingStatus::transcribing;
    }));
    // Saves may still be under way here, so they have to finish before metadata.json is read from
    // disk.
    world.library->waitForPendingSaves();
    const auto finished = world.libraryEntry(id);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->tags, (QStringList{"Q1"}));
    const std::string file = test::readFile(finished->folderURL / "metadata.json");
    EXPECT_NE(file.find("\"Ana\""), std::string::npos) << file;
}

}  // namespace
}  // namespace tandro
