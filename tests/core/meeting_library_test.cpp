#include "core/meeting_library.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/file_storage_service.h"
#include "core/metadata_payload.h"
#include "platform/defaults/user_defaults.h"
#include "tests/core/test_calendar.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/temp_dir.h"

namespace tandro {
namespace {

namespace fs = std::filesystem;
using test::berlinTime;

class MeetingLibraryTest : public ::testing::Test {
protected:
    MeetingLibraryTest() { test::qtApp(); }

    test::TempDir temp;
    UserDefaults defaults{temp / "defaults.json"};
    test::FixedCalendar calendar{berlinTime(2025, 3, 11, 10, 0)};  // a Tuesday
    FileStorageService storage{defaults, temp / "Documents", calendar.context};
    MeetingLibrary library{storage, calendar.context};

    fs::path root() const { return temp / "Documents" / "Tandro"; }

    // A meeting folder holding `files` (name, content); its modification time orders the listing.
    fs::path folder(const std::string& name, std::initializer_list<std::pair<const char*, std::string>> files,
                    int age = 0) {
        const fs::path path = root() / name;
        fs::create_directories(path);
        for (const auto& [file, content] : files) test::writeFile(path / file, content);
        fs::last_write_time(path, fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point(
                                      std::chrono::seconds(1'700'000'000 - age))));
        return path;
    }

    Meeting meeting(const QString& title, Meeting::Date date, const fs::path& folderURL = {}) {
        Meeting m;
        m.id = QUuid::createUuid();
        m.title = title;
        m.date = date;
        m.folderURL = folderURL;
        m.status = MeetingStatus::ready;
        m.transcriptionModel = QString::fromLatin1(kDefaultTranscriptionModel);
        m.llmModel = QString::fromLatin1(kDefaultLLMModel);
        return m;
    }

    std::string metadataFor(const Meeting& m) {
        return MetadataPayload::fromMeeting(m, calendar.context.timeZone(), QString()).encoded();
    }

    QStringList titles(const QList<Meeting>& meetings) {
        QStringList list;
        for (const Meeting& m : meetings) list.append(m.title);
        return list;
    }
};

TEST_F(MeetingLibraryTest, LoadsMeetingFoldersWithInferredStatus) {
    const Meeting stored = meeting(QStringLiteral("Planning"), berlinTime(2025, 3, 4, 9, 15));
    // Made oldest first, as they would be on disk.
    folder("chunks only", {{"chunk_0.m4a", "c"}, {"transcript.md", "t"}}, 30);
    folder("transcribing", {{"audio.m4a", "a"}, {"summary.md", "s"}}, 20);
    folder("summarizing", {{"audio.m4a", "a"}, {"transcript.md", "t"}}, 10);
    const fs::path ready = folder("ready", {{"metadata.json", metadataFor(stored)},
                                            {"transcript.md", ""},
                                            {"summary.md", "# Notes"}},
                                  0);

    QSignalSpy changed(&library, &MeetingLibrary::meetingsChanged);
    library.loadMeetings();
    EXPECT_EQ(changed.count(), 1);

    const auto& meetings = library.meetings();
    ASSERT_EQ(meetings.size(), 3);
    EXPECT_EQ(meetings[0].id, stored.id);
    EXPECT_EQ(meetings[0].title, QStringLiteral("Planning"));
    EXPECT_EQ(meetings[0].date, stored.date);
    EXPECT_EQ(meetings[0].folderURL, ready);
    EXPECT_EQ(meetings[0].status, MeetingStatus::ready);
    EXPECT_EQ(meetings[1].status, MeetingStatus::summarizing);
    EXPECT_EQ(meetings[2].status, MeetingStatus::transcribing);
    ASSERT_TRUE(library.selectedMeeting());
    EXPECT_EQ(*library.selectedMeeting(), stored);  // the newest folder's meeting
}

TEST_F(MeetingLibraryTest, AStoredFailureReasonLoadsAsFailedUntilATranscriptExists) {
    Meeting failed = meeting(QStringLiteral("Failed"), berlinTime(2025, 3, 4, 9, 15));
    failed.failureReason = QStringLiteral("The recording's audio is missing.");
    const std::string metadata = metadataFor(failed);
    const struct {
        const char* name;
        std::initializer_list<std::pair<const char*, std::string>> files;
        MeetingStatus expected;
    } cases[] = {
        {"no transcript", {{"metadata.json", metadata}, {"audio.m4a", "a"}}, MeetingStatus::failed},
        {"transcript", {{"metadata.json", metadata}, {"transcript.md", "t"}}, MeetingStatus::summarizing},
        {"notes", {{"metadata.json", metadata}, {"transcript.md", "t"}, {"summary.md", "s"}}, MeetingStatus::ready},
    };
    for (const auto& c : cases) {
        const auto loaded = library.loadMeeting(folder(c.name, c.files));
        ASSERT_TRUE(loaded) << c.name;
        EXPECT_EQ(loaded->status, c.expected) << c.name;
        EXPECT_EQ(loaded->failureReason, failed.failureReason) << c.name;
    }
}

TEST_F(MeetingLibraryTest, FolderWithoutMetadataLoadsWithDefaults) {
    const fs::path path = folder("2025-03-01 \u2014 Audio only", {{"audio.m4a", "a"}});
    const auto first = library.loadMeeting(path);
    const auto second = library.loadMeeting(path);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->title, QString::fromUtf8("2025-03-01 \u2014 Audio only"));
    EXPECT_EQ(first->date, *calendar.now);
    EXPECT_EQ(first->durationSeconds, 0);
    EXPECT_EQ(first->status, MeetingStatus::transcribing);
    EXPECT_EQ(first->transcriptionModel, QStringLiteral("whisper-small"));
    EXPECT_EQ(first->llmModel, QStringLiteral("phi3-mini"));
    EXPECT_NE(first->id, second->id);
}

TEST_F(MeetingLibraryTest, MetadataWithoutWriteOnlyKeysKeepsItsMeeting) {
    // Written by an older version: no "createdAt", no "tandroVersion".
    const fs::path path = folder(
        "old", {{"metadata.json",
                 R"({"id":"6F1C2A9E-0B7D-4C3E-9A51-2D8E4F6A7B10","title":"Kept","date":"2025-03-04","time":"09:15:00",)"
                 R"("durationSeconds":30,"attendees":[],"tags":[],"transcriptionModel":"whisper-small","llmModel":"phi3-mini"})"}});
    const auto loaded = library.loadMeeting(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->title, QStringLiteral("Kept"));
    EXPECT_EQ(canonicalUuidText(loaded->id), QStringLiteral("6F1C2A9E-0B7D-4C3E-9A51-2D8E4F6A7B10"));
    EXPECT_EQ(loaded->date, berlinTime(2025, 3, 4, 9, 15));
}

TEST_F(MeetingLibraryTest, SearchesTitleAttendeesTagsAndTranscript) {
    Meeting standup = meeting(QStringLiteral("Standup"), *calendar.now, folder("standup", {{"transcript.md", "we talked about the roadmap"}}));
    Meeting review = meeting(QStringLiteral("Review"), *calendar.now, folder("review", {}));
    review.attendees = {QStringLiteral("Bob"), QStringLiteral("Carol")};
    review.tags = {QStringLiteral("design"), QStringLiteral("q3")};
    Meeting alice = meeting(QStringLiteral("One on one"), *calendar.now, folder("alice", {}));
    alice.attendees = {QStringLiteral("alice")};
    Meeting latin1 = meeting(QStringLiteral("Old"), *calendar.now, folder("latin1", {{"transcript.md", "roadmap \xfc"}}));
    for (const Meeting& m : {latin1, alice, review, standup}) library.addMeeting(m);

    const struct {
        const char* query;
        QStringList titles;
    } cases[] = {
        {"", {"Standup", "Review", "One on one", "Old"}},
        {"STAND", {"Standup"}},
        {"ALICE", {"One on one"}},
        {"bob carol", {"Review"}},
        {"carol bob", {}},
        {"design q3", {"Review"}},
        {"ROADMAP", {"Standup"}},  // a transcript that is not UTF-8 does not match
        {" standup", {}},          // blanks count as typed
        {"zzz", {}},
    };
    for (const auto& c : cases) {
        library.setSearchText(QString::fromLatin1(c.query));
        EXPECT_EQ(titles(library.filteredMeetings()), c.titles) << c.query;
    }
}

TEST_F(MeetingLibraryTest, GroupsByCalendarDay) {
    const struct {
        const char* title;
        Meeting::Date date;
    } meetings[] = {
        {"today first second", berlinTime(2025, 3, 11, 0, 0)},
        {"yesterday last second", berlinTime(2025, 3, 10, 23, 59, 59)},
        {"yesterday first second", berlinTime(2025, 3, 10, 0, 0)},
        {"six days 23 hours ago", berlinTime(2025, 3, 4, 11, 0)},
        {"seven whole days ago", berlinTime(2025, 3, 4, 10, 0)},
        {"three days ahead", berlinTime(2025, 3, 14, 10, 0)},
        {"later today", berlinTime(2025, 3, 11, 23, 0)},
        {"long ago", berlinTime(2024, 1, 1, 10, 0)},
    };
    for (auto it = std::rbegin(meetings); it != std::rend(meetings); ++it) {
        library.addMeeting(meeting(QString::fromLatin1(it->title), it->date));
    }

    const QList<DayGroup> groups = library.groupedMeetings();
    ASSERT_EQ(groups.size(), 4);
    EXPECT_EQ(groups[0].name, QStringLiteral("Today"));
    EXPECT_EQ(titles(groups[0].meetings), (QStringList{"today first second", "later today"}));
    EXPECT_EQ(groups[1].name, QStringLiteral("Yesterday"));
    EXPECT_EQ(titles(groups[1].meetings), (QStringList{"yesterday last second", "yesterday first second"}));
    EXPECT_EQ(groups[2].name, QStringLiteral("This Week"));
    EXPECT_EQ(titles(groups[2].meetings), (QStringList{"six days 23 hours ago", "three days ahead"}));
    EXPECT_EQ(groups[3].name, QStringLiteral("Earlier"));
    EXPECT_EQ(titles(groups[3].meetings), (QStringList{"seven whole days ago", "long ago"}));

    // Empty groups are left out; the search narrows the groups too.
    library.setSearchText(QStringLiteral("ago"));
    const QList<DayGroup> searched = library.groupedMeetings();
    ASSERT_EQ(searched.size(), 2);
    EXPECT_EQ(searched[0].name, QStringLiteral("This Week"));
    EXPECT_EQ(searched[1].name, QStringLiteral("Earlier"));
}

TEST_F(MeetingLibraryTest, WholeDaysCountWallClockAcrossDaylightSaving) {
    // Clocks went forward on 30 March: 7 calendar days at 10:00 are only 167 hours.
    *calendar.now = berlinTime(2025, 4, 1, 10, 0);
    library.addMeeting(meeting(QStringLiteral("a week ago"), berlinTime(2025, 3, 25, 10, 0)));
    library.addMeeting(meeting(QStringLiteral("half an hour less"), berlinTime(2025, 3, 25, 10, 30)));
    const QList<DayGroup> groups = library.groupedMeetings();
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(titles(groups[0].meetings), QStringList{"half an hour less"});
    EXPECT_EQ(groups[1].name, QStringLiteral("Earlier"));
}

TEST_F(MeetingLibraryTest, AddPutsFirstAndSelects) {
    const Meeting a = meeting(QStringLiteral("A"), *calendar.now);
    const Meeting b = meeting(QStringLiteral("B"), *calendar.now);
    library.addMeeting(a);
    library.addMeeting(b);
    EXPECT_EQ(titles(library.meetings()), (QStringList{"B", "A"}));
    EXPECT_EQ(library.selectedMeeting()->title, QStringLiteral("B"));
}

TEST_F(MeetingLibraryTest, DeleteRemovesFolderAndMovesSelection) {
    storage.ensureRootExists();
    const Meeting a = meeting(QStringLiteral("A"), *calendar.now, storage.createMeetingFolder(QStringLiteral("A")));
    const Meeting b = meeting(QStringLiteral("B"), *calendar.now, storage.createMeetingFolder(QStringLiteral("B")));
    const Meeting c = meeting(QStringLiteral("C"), *calendar.now, storage.createMeetingFolder(QStringLiteral("C")));
    test::writeFile(a.folderURL / "transcript.md", "text");
    library.addMeeting(a);
    library.addMeeting(b);
    library.addMeeting(c);  // list C, B, A; C selected

    library.deleteMeeting(b);  // not the selected one
    EXPECT_FALSE(fs::exists(b.folderURL));
    EXPECT_EQ(titles(library.meetings()), (QStringList{"C", "A"}));
    EXPECT_EQ(library.selectedMeeting()->title, QStringLiteral("C"));

    library.deleteMeeting(c);  // the selected one: the first remaining is selected
    EXPECT_EQ(library.selectedMeeting()->title, QStringLiteral("A"));

    library.deleteMeeting(a);
    EXPECT_FALSE(fs::exists(a.folderURL));
    EXPECT_TRUE(library.meetings().isEmpty());
    EXPECT_FALSE(library.selectedMeeting());
    EXPECT_TRUE(fs::is_directory(root()));
}

TEST_F(MeetingLibraryTest, UpdateReplacesInPlaceAndSavesInCallOrder) {
    storage.ensureRootExists();
    Meeting a = meeting(QStringLiteral("A"), berlinTime(2025, 3, 11, 9, 0), storage.createMeetingFolder(QStringLiteral("A")));
    const Meeting b = meeting(QStringLiteral("B"), *calendar.now, storage.createMeetingFolder(QStringLiteral("B")));
    library.addMeeting(a);
    library.addMeeting(b);
    library.setSelectedMeeting(a);

    QSignalSpy changed(&library, &MeetingLibrary::meetingsChanged);
    for (int edit = 1; edit <= 200; ++edit) {
        a.title = QStringLiteral("A edit %1").arg(edit);
        a.attendees.append(QStringLiteral("person %1").arg(edit));
        library.updateMeeting(a);
    }
    EXPECT_EQ(changed.count(), 200);
    EXPECT_EQ(titles(library.meetings()), (QStringList{"B", "A edit 200"}));
    EXPECT_EQ(library.selectedMeeting()->title, QStringLiteral("A edit 200"));

    library.waitForPendingSaves();
    const auto saved = library.loadMeeting(a.folderURL);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->title, QStringLiteral("A edit 200"));
    EXPECT_EQ(saved->attendees.size(), 200);
}

TEST_F(MeetingLibraryTest, UpdateOfAnUnknownMeetingOnlySavesIt) {
    storage.ensureRootExists();
    const Meeting listed = meeting(QStringLiteral("Listed"), *calendar.now);
    library.addMeeting(listed);
    const Meeting stranger = meeting(QStringLiteral("Stranger"), *calendar.now, storage.createMeetingFolder(QStringLiteral("S")));

    library.updateMeeting(stranger);
    library.waitForPendingSaves();
    EXPECT_EQ(titles(library.meetings()), QStringList{"Listed"});
    EXPECT_EQ(library.selectedMeeting()->title, QStringLiteral("Listed"));
    EXPECT_TRUE(fs::exists(stranger.folderURL / "metadata.json"));
}

TEST_F(MeetingLibraryTest, ChangeMeetingKeepsEditsMadeToTheEntrySinceTheCopyWasTaken) {
    storage.ensureRootExists();
    Meeting stale = meeting(QStringLiteral("Weekly"), *calendar.now, storage.createMeetingFolder(QStringLiteral("W")));
    stale.status = MeetingStatus::transcribing;
    library.addMeeting(stale);
    Meeting renamed = stale;
    renamed.title = QStringLiteral("Weekly sync");
    renamed.attendees = {QStringLiteral("Ada")};
    library.updateMeeting(renamed);

    library.changeMeeting(stale, [](Meeting& current) { current.status = MeetingStatus::ready; });
    library.waitForPendingSaves();
    ASSERT_EQ(library.meetings().size(), 1);
    EXPECT_EQ(library.meetings().first().title, QStringLiteral("Weekly sync"));
    EXPECT_EQ(library.meetings().first().attendees, QStringList{"Ada"});
    EXPECT_EQ(library.meetings().first().status, MeetingStatus::ready);
    EXPECT_EQ(library.selectedMeeting()->title, QStringLiteral("Weekly sync"));
    EXPECT_NE(test::readFile(stale.folderURL / "metadata.json").find("Weekly sync"), std::string::npos);
}

}  // namespace
}  // namespace tandro
