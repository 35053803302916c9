/*
 * Tests the service that keeps one folder per meeting under a root folder: which root applies, how
 * folders are named and listed, how transcripts grow, and how metadata.json is written and read.
 * The fixture gives each test its own temporary directory and a fixed Berlin clock, so names and
 * dates can be compared exactly. Metadata goes out through writeMetadata() and comes back through
 * MetadataPayload::decodeMeeting(). Damaged or foreign files are imitated by raw bytes. The
 * decoder gives up only bad fields and refuses only input that is not a JSON object.
 */
#include "core/file_storage_service.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QLocale>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "core/metadata_payload.h"
#include "platform/defaults/user_defaults.h"
#include "platform/files/folder_bookmark.h"
#include "tests/core/test_calendar.h"
#include "tests/support/temp_dir.h"

namespace tandro {
namespace {

namespace fs = std::filesystem;
using test::berlinTime;

// Sets a folder's modification time; folders created within one clock tick can
// share a birth time, and the listing then orders them by this.
void setModified(const fs::path& path, int secondsSince1970) {
    // from_sys() converts to the file clock, whose epoch may differ from 1970; the bare number of
    // seconds could mean another date there.
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                  std::chrono::system_clock::time_point(std::chrono::seconds(secondsSince1970))));
}

class FileStorageServiceTest : public ::testing::Test {
protected:
    // The order of these members matters. The later ones are built from the earlier ones, and
    // destruction runs backwards, so the directory and the defaults outlive the storage that uses
    // them.
    test::TempDir temp;
    UserDefaults defaults{temp / "defaults.json"};
    // Tests move time by assigning to *calendar.now. The storage sees the new time through the
    // context it is given below.
    test::FixedCalendar calendar{berlinTime(2025, 3, 4, 9, 15)};
    FileStorageService storage{defaults, temp / "Documents", calendar.context};

    fs::path defaultRoot() const { return temp / "Documents" / "Tandro"; }
};

TEST_F(FileStorageServiceTest, RootFollowsTheChosenFolder) {
    EXPECT_EQ(storage.rootURL(), defaultRoot());
    EXPECT_FALSE(fs::exists(defaultRoot()));  // worked out, not created

    const fs::path chosen = temp / "Chosen";
    fs::create_directory(chosen);
    storage.setMasterFolder(chosen);
    EXPECT_EQ(storage.rootURL(), chosen);

    // A folder that cannot be bookmarked leaves the earlier choice in place.
    storage.setMasterFolder(temp / "missing");
    EXPECT_EQ(storage.rootURL(), chosen);

    // A deleted folder falls back to the default for now; the choice stays stored.
    const auto stored = defaults.dataValue(FileStorageService::kMasterFolderBookmarkKey);
    // fs::remove() deletes a directory only when it is empty, which holds because no meeting was
    // created in it.
    fs::remove(chosen);
    EXPECT_EQ(storage.rootURL(), defaultRoot());
    EXPECT_EQ(defaults.dataValue(FileStorageService::kMasterFolderBookmarkKey), stored);

    // With the chosen folder gone, the fallback root is the one created. It lies two levels below
    // the temporary directory, so the missing parent has to be made as well.
    storage.ensureRootExists();
    EXPECT_TRUE(fs::is_directory(defaultRoot()));
}

TEST_F(FileStorageServiceTest, StaleBookmarkIsRenewedNotDropped) {
    const fs::path chosen = temp / "Chosen";
    fs::create_directory(chosen);
    storage.setMasterFolder(chosen);
    // Renaming takes the original directory away with its identity, so the new one at the old path
    // matches the bookmark by path only.
    fs::rename(chosen, temp / "Moved away");
    fs::create_directory(chosen);  // same path, another folder: the bookmark is stale

    // This call also replaces the stored bookmark, so the stored data has to be read after it.
    // Reading earlier would return the stale one.
    EXPECT_EQ(storage.rootURL(), chosen);
    const auto data = defaults.dataValue(FileStorageService::kMasterFolderBookmarkKey);
    ASSERT_TRUE(data);
    const auto renewed = FolderBookmark::fromData(*data);
    ASSERT_TRUE(renewed);
    const auto resolution = renewed->resolve();
    ASSERT_TRUE(resolution);
    EXPECT_FALSE(resolution->stale);
    EXPECT_EQ(storage.rootURL(), chosen);  // later calls keep the user's folder
}

TEST_F(FileStorageServiceTest, FolderNames) {
    const struct {
        const char* title;
        const char* name;
    } cases[] = {
        {"Q3: plan/review", "2025-03-04 \u2014 Q3- plan-review"},
        {"  \n Weekly sync \t\n", "2025-03-04 \u2014 Weekly sync"},
        {"", "2025-03-04 \u2014 "},
        {" \n ", "2025-03-04 \u2014  (2)"},  // the same cleaned title as the case before
        {"a\\b.c?*", "2025-03-04 \u2014 a\\b.c?*"},
    };
    // The cases share one root and run in table order. The title " \n " trims to nothing and gets
    // (2) only because the empty title has taken the plain name before it. Slash and colon turn
    // into hyphens, while a backslash, question mark or asterisk stays.
    for (const auto& c : cases) {
        const fs::path folder = storage.createMeetingFolder(QString::fromUtf8(c.title));
        EXPECT_EQ(folder, defaultRoot() / c.name) << c.title;
        EXPECT_TRUE(fs::is_directory(folder));
    }
    // The NUL needs a QString built in parts, as it would end a C string in the table above. It
    // has to be replaced because file system calls take a path only up to its first NUL.
    const fs::path withNul = storage.createMeetingFolder(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"));
    EXPECT_EQ(withNul.filename(), "2025-03-04 \u2014 a-b");
    EXPECT_TRUE(fs::is_directory(withNul));
}

TEST_F(FileStorageServiceTest, SameDayAndTitleGetSeparateEmptyFolders) {
    const fs::path first = storage.createMeetingFolder(QStringLiteral("Standup"));
    // Content in the first folder shows that a later meeting with the same title neither reuses
    // nor clears it.
    test::writeFile(first / "transcript.md", "first meeting");
    const fs::path second = storage.createMeetingFolder(QStringLiteral("Standup"));
    // The trailing space is trimmed, so this is the same title again. The plain name and (2) are
    // both taken, which leaves (3).
    const fs::path third = storage.createMeetingFolder(QStringLiteral("Standup "));

    EXPECT_EQ(first.filename(), "2025-03-04 \u2014 Standup");
    EXPECT_EQ(second.filename(), "2025-03-04 \u2014 Standup (2)");
    EXPECT_EQ(third.filename(), "2025-03-04 \u2014 Standup (3)");
    EXPECT_TRUE(fs::is_empty(second));
    EXPECT_EQ(test::readFile(first / "transcript.md"), "first meeting");

    // A new day starts without a suffix.
    *calendar.now = berlinTime(2025, 3, 5, 0, 0);
    EXPECT_EQ(storage.createMeetingFolder(QStringLiteral("Standup")).filename(), "2025-03-05 \u2014 Standup");
}

TEST_F(FileStorageServiceTest, LongTitleIsCutAtACharacterBoundary) {
    // 3-byte and 4-byte characters, and a letter with a combining accent.
    const QString title = QString::fromUtf8("\u00e9").repeated(40) + QStringLiteral("e\u0301").repeated(30) +
                          QString::fromUtf8("\u4f1a\u8b70\U0001F600").repeated(30);
    // In UTF-8 the title has 80 + 90 + 300 = 470 bytes and the date prefix 15 more, so both names
    // must be cut to fit the 255 bytes that common Linux file systems allow for a name.
    const fs::path first = storage.createMeetingFolder(title);
    const fs::path second = storage.createMeetingFolder(title);
    for (const fs::path& folder : {first, second}) {
        const std::string name = folder.filename().string();
        EXPECT_LE(name.size(), 255u);
        // The lower bound catches a cut that drops too much. Even with four bytes kept free for a
        // suffix and up to three lost to a character that does not fit, 248 bytes remain.
        EXPECT_GT(name.size(), 245u);
        EXPECT_TRUE(fs::is_directory(folder));
        const QString decoded = QString::fromStdString(name);
        // Decoding puts a replacement character in place of a broken sequence, so the bytes come
        // back unchanged only if no character was cut in two.
        EXPECT_EQ(decoded.toStdString(), name);  // valid UTF-8 throughout
    }
    // The title has to give way to the suffix. Cutting the finished name instead could remove the
    // (2) and lead back to the first folder.
    EXPECT_TRUE(QString::fromStdString(second.filename().string()).endsWith(QStringLiteral(" (2)")));
    // Never a bare accent split from its letter.
    const QString cut = truncatedToUtf8Bytes(QStringLiteral("abe\u0301"), 3);
    // The input has five bytes: a, b, e and two for the accent. Three bytes would hold "abe", but
    // that parts the e from its accent, so the whole character goes.
    EXPECT_EQ(cut, QStringLiteral("ab"));
    EXPECT_EQ(truncatedToUtf8Bytes(QString::fromUtf8("a\U0001F600"), 4), QStringLiteral("a"));
}

TEST_F(FileStorageServiceTest, FolderCreationErrorsAreReported) {
    // With a plain file in the place of a parent directory the root cannot be made. The error has
    // to reach the caller, who would otherwise receive the path of a folder that does not exist.
    test::writeFile(temp / "Documents", "a file where the root's parent should be");
    EXPECT_THROW(storage.createMeetingFolder(QStringLiteral("Standup")), fs::filesystem_error);
}

TEST_F(FileStorageServiceTest, ListsVisibleFoldersNewestFirst) {
    EXPECT_TRUE(storage.listMeetingFolders().empty());  // no root yet

    storage.ensureRootExists();
    const fs::path older = defaultRoot() / "2025-03-03 \u2014 Older";
    const fs::path younger = defaultRoot() / "2025-03-04 \u2014 Younger";
    fs::create_directory(older);
    fs::create_directory(younger);
    // The hidden folder and the two files beside it must not be listed: only visible directories
    // count as meetings.
    fs::create_directory(defaultRoot() / ".hidden");
    test::writeFile(defaultRoot() / "dictation-history.json", "[]");
    test::writeFile(defaultRoot() / ".tandro-index.sqlite", "");
    setModified(older, 1'700'000'000);
    setModified(younger, 1'700'000'100);

    EXPECT_EQ(storage.listMeetingFolders(), (std::vector<fs::path>{younger, older}));
}

// A copied or restored root gives every folder a new birth time: the listing
// goes by the meeting's stored start instead, and only a folder without a
// readable one falls back to its birth (else modification) time.
TEST_F(FileStorageServiceTest, ListsRestoredFoldersByTheirMeetingsStart) {
    storage.ensureRootExists();
    // Builds the text of a metadata.json with a given start, in the zone of the fixed calendar.
    // The listing has to read the start back from this text.
    const auto metadata = [&](const QString& title, Meeting::Date start) {
        Meeting meeting;
        meeting.id = QUuid::createUuid();
        meeting.title = title;
        meeting.date = start;
        return MetadataPayload::fromMeeting(meeting, calendar.context.timeZone(), QString()).encoded();
    };
    const struct {
        const char* name;
        std::string metadata;
    } restored[] = {
        // In the order a restore happened to write them.
        {"2018", metadata(QStringLiteral("Old"), berlinTime(2018, 6, 1, 10, 0))},
        {"undated", R"({"title": "No date", "date": "someday", "time": "09:00:00"})"},
        {"feb", metadata(QStringLiteral("February"), berlinTime(2025, 2, 20, 16, 30))},
        {"broken", "{ not json"},
        {"feb-morning", metadata(QStringLiteral("February morning"), berlinTime(2025, 2, 20, 8, 0))},
        {"mar", metadata(QStringLiteral("March"), berlinTime(2025, 3, 3, 9, 0))},
    };
    // Neither the creation order nor the folder names sort into the expected result, so only the
    // stored starts can produce it.
    for (const auto& folder : restored) {
        fs::create_directory(defaultRoot() / folder.name);
        test::writeFile(defaultRoot() / folder.name / "metadata.json", folder.metadata);
    }
    // Both undated folders were made just now, after every stored start; of
    // the two, the one with the newer modification time counts as newer
    // where the file system keeps no birth time.
    setModified(defaultRoot() / "undated", 1'900'000'000);
    // Set only after metadata.json was written, because creating a file in a folder updates that
    // folder's modification time.
    setModified(defaultRoot() / "broken", 1'900'000'100);

    std::vector<std::string> names;
    for (const fs::path& folder : storage.listMeetingFolders()) names.push_back(folder.filename().string());
    // Fatal on a wrong count, as the iterators at begin() + 2 below need at least two names.
    ASSERT_EQ(names.size(), 6u);
    // Both February meetings have the same date, so the time of day decides: 16:30 is newer than
    // 8:00 and comes first.
    EXPECT_EQ(std::vector<std::string>(names.begin() + 2, names.end()),
              (std::vector<std::string>{"mar", "feb", "feb-morning", "2018"}));
    // Compared as a set, since the order of these two depends on whether the file system keeps
    // birth times.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.begin() + 2), (std::set<std::string>{"undated", "broken"}));
}

TEST_F(FileStorageServiceTest, AppendsBlocksSeparatedByABlankLine) {
    const fs::path folder = storage.createMeetingFolder(QStringLiteral("Standup"));
    storage.appendTranscript(QStringLiteral("[0:00] Hello"), folder);
    // The blank line goes before a block, and only when the file already has content. The file
    // therefore never starts or ends with a separator here.
    EXPECT_EQ(test::readFile(folder / "transcript.md"), "[0:00] Hello");
    storage.appendTranscript(QString::fromUtf8("[0:03] Grüße"), folder);
    // The literal is split before the last letter because a hexadecimal escape takes every hex
    // digit that follows, and "e" is one.
    EXPECT_EQ(test::readFile(folder / "transcript.md"), "[0:00] Hello\n\n[0:03] Gr\xc3\xbc\xc3\x9f" "e");
}

TEST_F(FileStorageServiceTest, AppendNeverOverwritesUnreadableContent) {
    const fs::path folder = storage.createMeetingFolder(QStringLiteral("Standup"));
    const std::string latin1 = "[0:00] Gr\xfc\xdf" "e";  // written by some other tool, not UTF-8
    test::writeFile(folder / "transcript.md", latin1);
    storage.appendTranscript(QStringLiteral("[0:03] more"), folder);
    // The old bytes must come back exactly. Decoding and rewriting the file would turn the two
    // Latin-1 letters into replacement characters.
    EXPECT_EQ(test::readFile(folder / "transcript.md"), latin1 + "\n\n[0:03] more");

    // A transcript that cannot be read at all is left alone.
    const fs::path other = storage.createMeetingFolder(QStringLiteral("Other"));
    // A directory in the place of the transcript makes both reading and writing fail. The append
    // must then neither throw nor replace it, and the file inside shows that it was not removed.
    fs::create_directory(other / "transcript.md");
    test::writeFile(other / "transcript.md" / "keep", "x");
    storage.appendTranscript(QStringLiteral("[0:00] lost"), other);
    EXPECT_TRUE(fs::is_directory(other / "transcript.md"));
    EXPECT_EQ(test::readFile(other / "transcript.md" / "keep"), "x");
}

TEST_F(FileStorageServiceTest, ConcurrentAppendsLoseNoBlock) {
    const fs::path folder = storage.createMeetingFolder(QStringLiteral("Busy"));
    constexpr int kThreads = 16;
    constexpr int kBlocksPerThread = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while the threads are running; the
        // other variables outlive the join below.
        threads.emplace_back([&, t] {
            for (int b = 0; b < kBlocksPerThread; ++b) {
                // Reading the old end, adding the separator and writing the block must act as one
                // step across threads. Otherwise two appends could start from the same content and
                // one block would be lost.
                storage.appendTranscript(QStringLiteral("[%1:%2] block").arg(t).arg(b), folder);
            }
        });
    }
    for (auto& thread : threads) thread.join();

    const QStringList blocks =
        QString::fromStdString(test::readFile(folder / "transcript.md")).split(QStringLiteral("\n\n"));
    // 16 threads with 25 blocks each make 400. A lost block or a missing separator lowers the
    // count, and a doubled separator raises it.
    ASSERT_EQ(blocks.size(), kThreads * kBlocksPerThread);
    for (int t = 0; t < kThreads; ++t) {
        for (int b = 0; b < kBlocksPerThread; ++b) {
            // The 400 labels all differ, so with exactly 400 blocks in the file, finding each
            // label means that each was written once and whole.
            EXPECT_TRUE(blocks.contains(QStringLiteral("[%1:%2] block").arg(t).arg(b))) << t << ":" << b;
        }
    }
}

// Gives a ready meeting with fixed ids, so that its JSON can be compared as text. Two values are
// meant to be lost in storing: the 640 milliseconds of the date and the bookmark. The failure
// reason and the merged-audio fields stay unset, so the expected text has no keys for them.
Meeting sampleMeeting(const fs::path& folder) {
    Meeting meeting;
    meeting.id = QUuid::fromString(QStringLiteral("6f1c2a9e-0b7d-4c3e-9a51-2d8e4f6a7b10"));
    meeting.title = QString::fromUtf8("Planung \"Q3\" — Teil 1");
    meeting.date = berlinTime(2025, 3, 4, 10, 15, 7) + std::chrono::milliseconds(640);
    meeting.durationSeconds = 3725;
    meeting.attendees = {QStringLiteral("Alice"), QStringLiteral("Bob")};
    meeting.tags = {QStringLiteral("planning")};
    meeting.folderURL = folder;
    meeting.status = MeetingStatus::ready;
    meeting.transcriptionModel = QStringLiteral("whisper-small");
    meeting.llmModel = QStringLiteral("phi3-mini");
    meeting.bookmarks = {Bookmark{QUuid::createUuid(), 12, QStringLiteral("never stored")}};
    meeting.quickNotes = {QuickNote{QUuid::fromString(QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d")), 42,
                                    QStringLiteral("Follow up")}};
    return meeting;
}

TEST_F(FileStorageServiceTest, MetadataIsPrettySortedAndRoundTripsByteForByte) {
    const fs::path folder = storage.createMeetingFolder(QStringLiteral("Planung"));
    const Meeting meeting = sampleMeeting(folder);
    storage.writeMetadata(meeting);

    // Keys are sorted, the indent is two spaces and no newline ends the file. Ids come out in
    // upper case although they were given in lower case. `createdAt` is UTC while `date` and
    // `time` are local: 10:15:07 in Berlin in March is 09:15:07Z. The dash is stored as plain
    // UTF-8, not as an escape.
    const std::string expected =
        "{\n"
        "  \"attendees\": [\n    \"Alice\",\n    \"Bob\"\n  ],\n"
        "  \"createdAt\": \"2025-03-04T09:15:07Z\",\n"
        "  \"date\": \"2025-03-04\",\n"
        "  \"durationSeconds\": 3725,\n"
        "  \"id\": \"6F1C2A9E-0B7D-4C3E-9A51-2D8E4F6A7B10\",\n"
        "  \"llmModel\": \"phi3-mini\",\n"
        "  \"quickNotes\": [\n"
        "    {\n"
        "      \"id\": \"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\",\n"
        "      \"text\": \"Follow up\",\n"
        "      \"timestampSeconds\": 42\n"
        "    }\n"
        "  ],\n"
        "  \"tags\": [\n    \"planning\"\n  ],\n"
        "  \"tandroVersion\": \"1.0.0\",\n"
        "  \"time\": \"10:15:07\",\n"
        "  \"title\": \"Planung \\\"Q3\\\" \xe2\x80\x94 Teil 1\",\n"
        "  \"transcriptionModel\": \"whisper-small\"\n"
        "}";
    const std::string written = test::readFile(folder / "metadata.json");
    EXPECT_EQ(written, expected);

    const auto decoded = MetadataPayload::decodeMeeting(written, folder, calendar.context);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->id, meeting.id);
    EXPECT_EQ(decoded->title, meeting.title);
    EXPECT_EQ(decoded->date, berlinTime(2025, 3, 4, 10, 15, 7));  // whole seconds
    EXPECT_EQ(decoded->attendees, meeting.attendees);
    EXPECT_EQ(decoded->quickNotes, meeting.quickNotes);
    EXPECT_TRUE(decoded->bookmarks.isEmpty());
    // The decoded meeting carries the folder passed to the decoder, so this writes to the same
    // file. Equal bytes mean that loading and saving an unchanged meeting leaves no difference.
    storage.writeMetadata(*decoded);
    EXPECT_EQ(test::readFile(folder / "metadata.json"), expected);
}

TEST_F(FileStorageServiceTest, MetadataWithoutQuickNotesHasNoSuchKey) {
    const fs::path folder = storage.createMeetingFolder(QStringLiteral("Plain"));
    Meeting meeting = sampleMeeting(folder);
    meeting.quickNotes.clear();
    storage.writeMetadata(meeting);
    EXPECT_EQ(test::readFile(folder / "metadata.json").find("quickNotes"), std::string::npos);

    // A meeting folder that has gone must make the save fail rather than report success for
    // metadata that was not stored.
    meeting.folderURL = folder / "removed";
    EXPECT_ANY_THROW(storage.writeMetadata(meeting));
}

TEST_F(FileStorageServiceTest, FailureReasonIsStoredOnlyWhenThereIsOneAndReadBackTolerantly) {
    const fs::path folder = storage.createMeetingFolder(QStringLiteral("Failed"));
    Meeting meeting = sampleMeeting(folder);
    meeting.failureReason = QString::fromUtf8("No speech model yet \u2014 \"soon\"");
    storage.writeMetadata(meeting);
    const std::string written = test::readFile(folder / "metadata.json");
    // Quotes inside the reason are escaped and the dash stays plain UTF-8, as in the title.
    EXPECT_NE(written.find("  \"failureReason\": \"No speech model yet \xe2\x80\x94 \\\"soon\\\"\",\n"), std::string::npos)
        << written;
    const auto decoded = MetadataPayload::decodeMeeting(written, folder, calendar.context);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->failureReason, meeting.failureReason);

    // Cleared: the key goes away with the next save.
    meeting.failureReason.clear();
    storage.writeMetadata(meeting);
    EXPECT_EQ(test::readFile(folder / "metadata.json").find("failureReason"), std::string::npos);

    const struct {
        const char* value;
        QString expected;
    } cases[] = {
        {R"("Download failed.")", QStringLiteral("Download failed.")},
        {R"("")", QString()},
        {"17", QString()},
        {"null", QString()},
        {R"(["a"])", QString()},
        {R"({"text":"a"})", QString()},
    };
    for (const auto& c : cases) {
        // Each value is pasted in as raw JSON, so the strings in the table carry their own quotes.
        // A number, null, an array or an object all read as no reason.
        const std::string bytes = std::string(R"({"title":"T","failureReason":)") + c.value + "}";
        const auto read = MetadataPayload::decodeMeeting(bytes, folder, calendar.context);
        ASSERT_TRUE(read) << c.value;
        EXPECT_EQ(read->failureReason, c.expected) << c.value;
        EXPECT_EQ(read->title, QStringLiteral("T")) << c.value;  // the other fields are untouched
    }
}

// The chunks a merged audio file holds are stored only while their removal
// runs, with the file's size and fingerprint; a file without them (an older
// version's) reads as none, one with a size and no fingerprint (an older
// version's record) as a size alone, and a value the loader cannot use counts
// as none too, named as damaged.
TEST_F(FileStorageServiceTest, MergedChunksAreStoredOnlyWhileThereAreSomeAndReadBackTolerantly) {
    const fs::path folder = storage.createMeetingFolder(QStringLiteral("Merged"));
    Meeting meeting = sampleMeeting(folder);
    meeting.mergedChunks = {QStringLiteral("chunk_0.m4a"), QStringLiteral("chunk_1.m4a")};
    meeting.mergedAudioBytes = 123456;
    meeting.mergedAudioFingerprint = QStringLiteral("0123456789abcdef");
    storage.writeMetadata(meeting);
    const std::string written = test::readFile(folder / "metadata.json");
    const auto decoded = MetadataPayload::decodeMeeting(written, folder, calendar.context);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->mergedChunks, meeting.mergedChunks);
    EXPECT_EQ(decoded->mergedAudioBytes, 123456);
    EXPECT_EQ(decoded->mergedAudioFingerprint, QStringLiteral("0123456789abcdef"));
    EXPECT_TRUE(decoded->fileProblem.isEmpty());

    meeting.mergedChunks.clear();
    meeting.mergedAudioBytes = 0;
    meeting.mergedAudioFingerprint.clear();
    storage.writeMetadata(meeting, decoded);
    // The three keys all begin with "merged", so one search shows that none of them is left.
    EXPECT_EQ(test::readFile(folder / "metadata.json").find("merged"), std::string::npos);

    const struct {
        const char* members;
        QStringList chunks;
        std::int64_t bytes;
        QString fingerprint;
        bool damaged;
    } cases[] = {
        {"", {}, 0, {}, false},
        {R"(,"mergedChunks":["chunk_2.m4a"],"mergedAudioBytes":9)", {QStringLiteral("chunk_2.m4a")}, 9, {}, false},
        {R"(,"mergedChunks":["chunk_2.m4a"],"mergedAudioBytes":9,"mergedAudioFingerprint":"00ff")",
         {QStringLiteral("chunk_2.m4a")},
         9,
         QStringLiteral("00ff"),
         false},
        {R"(,"mergedChunks":"chunk_2.m4a","mergedAudioBytes":9)", {}, 9, {}, true},
        {R"(,"mergedChunks":["chunk_2.m4a"],"mergedAudioBytes":"9")", {QStringLiteral("chunk_2.m4a")}, 0, {}, true},
        {R"(,"mergedChunks":["chunk_2.m4a"],"mergedAudioBytes":9,"mergedAudioFingerprint":255)",
         {QStringLiteral("chunk_2.m4a")},
         9,
         {},
         true},
    };
    // The members are pasted behind the title, hence their leading comma. The fields are judged
    // one by one: a string in place of the chunk list loses the chunks but keeps the size of 9,
    // and a size given as "9" reads as 0 while the chunks stay.
    for (const auto& c : cases) {
        const std::string bytes = std::string(R"({"title":"T")") + c.members + "}";
        const auto read = MetadataPayload::decodeMeeting(bytes, folder, calendar.context);
        ASSERT_TRUE(read) << c.members;
        EXPECT_EQ(read->mergedChunks, c.chunks) << c.members;
        EXPECT_EQ(read->mergedAudioBytes, c.bytes) << c.members;
        EXPECT_EQ(read->mergedAudioFingerprint, c.fingerprint) << c.members;
        // An absent key is not damage; only a value of the wrong type sets fileProblem.
        EXPECT_EQ(!read->fileProblem.isEmpty(), c.damaged) << c.members;
    }
}

TEST_F(FileStorageServiceTest, StoredDateIgnoresTheUsersLocale) {
    const QLocale previous;
    // The default locale belongs to the whole process. The folder name, the writing and the
    // decoding all happen while it is Arabic, so each of them has to ignore it.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));  // writes its own digits
    const fs::path folder = storage.createMeetingFolder(QStringLiteral("Arabic"));
    Meeting meeting = sampleMeeting(folder);
    storage.writeMetadata(meeting);
    const std::string written = test::readFile(folder / "metadata.json");
    const auto decoded = MetadataPayload::decodeMeeting(written, folder, calendar.context);
    // Restored before the first check, so a failing ASSERT cannot leave the Arabic locale to the
    // tests that follow.
    QLocale::setDefault(previous);

    EXPECT_EQ(folder.filename().string().substr(0, 10), "2025-03-04");
    EXPECT_NE(written.find("\"date\": \"2025-03-04\""), std::string::npos);
    EXPECT_NE(written.find("\"time\": \"10:15:07\""), std::string::npos);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->date, berlinTime(2025, 3, 4, 10, 15, 7));
}

TEST(MetadataPayloadTest, DecodesToleratingMissingAndWrongTypedFields) {
    // The path need not exist, since the decoder gets its text as an argument. The last component
    // matters, as it becomes the title when the stored one is unusable.
    const fs::path folder = "/meetings/2025-03-04 \u2014 Sync";
    // The clock stands on another day than the stored date, so a date that falls back to now can
    // be told from one that was read.
    test::FixedCalendar calendar(berlinTime(2025, 6, 1, 12, 0));
    const QUuid id = QUuid::fromString(QStringLiteral("6F1C2A9E-0B7D-4C3E-9A51-2D8E4F6A7B10"));
    const std::string complete =
        R"({"id":"6f1c2a9e-0b7d-4c3e-9a51-2d8e4f6a7b10","title":"Sync","date":"2025-03-04","time":"10:15:07",)"
        R"("durationSeconds":65,"attendees":["Alice"],"tags":["x"],"transcriptionModel":"whisper-base",)"
        R"("llmModel":"other"})";

    // Write-only keys are not needed; unknown keys are ignored.
    auto meeting = MetadataPayload::decodeMeeting(complete, folder, calendar.context);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->id, id);
    EXPECT_EQ(meeting->title, QStringLiteral("Sync"));
    EXPECT_EQ(meeting->date, berlinTime(2025, 3, 4, 10, 15, 7));
    EXPECT_EQ(meeting->durationSeconds, 65);
    EXPECT_EQ(meeting->transcriptionModel, QStringLiteral("whisper-base"));
    EXPECT_TRUE(meeting->quickNotes.isEmpty());

    // One bad field costs only that field.
    const std::string damaged =
        R"({"id":"6F1C2A9E-0B7D-4C3E-9A51-2D8E4F6A7B10","title":17,"date":"04.03.2025","time":"10:15:07",)"
        R"("durationSeconds":"long","attendees":["Alice",3,"Bob"],"tags":"x","llmModel":null,)"
        R"("quickNotes":[{"id":"nope","timestampSeconds":3,"text":"kept"},{"timestampSeconds":4},"junk"],)"
        R"("future":{"a":1}})";
    // The title 17 gives way to the folder name, the list of attendees loses only its number, and
    // a missing or null model gets its default.
    meeting = MetadataPayload::decodeMeeting(damaged, folder, calendar.context);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->id, id);
    EXPECT_EQ(meeting->title, QString::fromUtf8("2025-03-04 \u2014 Sync"));
    // Date and time are used only as a pair: the time is valid here, but with an unreadable date
    // the whole start falls back to now.
    EXPECT_EQ(meeting->date, *calendar.now);
    EXPECT_EQ(meeting->durationSeconds, 0);
    EXPECT_EQ(meeting->attendees, (QStringList{QStringLiteral("Alice"), QStringLiteral("Bob")}));
    EXPECT_TRUE(meeting->tags.isEmpty());
    EXPECT_EQ(meeting->transcriptionModel, QStringLiteral("whisper-small"));
    EXPECT_EQ(meeting->llmModel, QStringLiteral("phi3-mini"));
    // Of the three notes only the first survives. The second has no text and the third is not an
    // object, while a bad id alone does not cost a note: it gets a new one, as checked below.
    ASSERT_EQ(meeting->quickNotes.size(), 1);
    EXPECT_EQ(meeting->quickNotes[0].text, QStringLiteral("kept"));
    EXPECT_EQ(meeting->quickNotes[0].timestampSeconds, 3);
    EXPECT_FALSE(meeting->quickNotes[0].id.isNull());

    // An array and a bare string are valid JSON but still refused, because there is no object to
    // take fields from.
    for (const char* notAnObject : {"", "not json", "[1,2]", "\"text\"", "{\"id\":"}) {
        EXPECT_FALSE(MetadataPayload::decodeMeeting(notAnObject, folder, calendar.context)) << notAnObject;
    }
}

TEST(MetadataPayloadTest, StoredDatesParseOnlyTheirPattern) {
    const struct {
        const char* date;
        const char* time;
        bool parses;
    } cases[] = {
        {"2025-03-04", "10:15:07", true},  {"2025-02-29", "10:15:07", false}, {"2025-3-4", "10:15:07", false},
        {"2025-03-04", "10:15", false},    {"2025-03-04", "24:00:00", false}, {"٢٠٢٥-٠٣-٠٤", "10:15:07", false},
        {" 2025-03-04", "10:15:07", false},
        // The clock holds about 292 years either side of 1970.
        {"2262-01-01", "00:00:00", true},  {"2263-01-01", "00:00:00", false}, {"1678-06-01", "00:00:00", true},
        {"1677-01-01", "00:00:00", false}, {"99999-01-01", "00:00:00", false},
    };
    test::FixedCalendar calendar(berlinTime(2025, 6, 1, 12, 0));
    // 2025 is not a leap year, so February 29 fails, as do unpadded numbers, an hour of 24, a
    // leading space and digits other than ASCII. The year limits fit a signed 64-bit count of
    // nanoseconds, which ends in April 2262: the first day of that year still parses and the first
    // of 2263 does not.
    for (const auto& c : cases) {
        const std::string json = std::string(R"({"date":")") + c.date + R"(","time":")" + c.time + "\"}";
        const auto meeting = MetadataPayload::decodeMeeting(json, "/m", calendar.context);
        ASSERT_TRUE(meeting);
        // A rejected date still yields a meeting, dated now. No case names the fixed clock's own
        // time, so a date equal to it means that parsing failed.
        EXPECT_EQ(meeting->date != *calendar.now, c.parses) << c.date << " " << c.time;
    }
}

}  // namespace
}  // namespace tandro
