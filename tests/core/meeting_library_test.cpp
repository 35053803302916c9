#include "core/meeting_library.h"

#include <QSignalSpy>

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/file_storage_service.h"
#include "core/meeting_file_problem.h"
#include "core/metadata_payload.h"
#include "platform/defaults/user_defaults.h"
#include "tests/core/test_calendar.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/scoped_access_checks.h"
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
    // The folders without metadata count from their birth, which is today;
    // the stored meeting starts later, so it is the newest one.
    const Meeting stored = meeting(QStringLiteral("Planning"), berlinTime(2099, 3, 4, 9, 15));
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

// A restored library: every folder was born just now, in no particular
// order. The meetings are listed by their stored start, and the newest one is
// selected at launch.
TEST_F(MeetingLibraryTest, ARestoredLibraryIsListedByMeetingDate) {
    const struct {
        const char* title;
        Meeting::Date start;
    } restored[] = {
        {"February", berlinTime(2025, 2, 20, 16, 30)}, {"2018", berlinTime(2018, 6, 1, 10, 0)},
        {"Monday", berlinTime(2025, 3, 10, 9, 0)},     {"Last week", berlinTime(2025, 3, 5, 14, 0)},
        {"Earlier today", berlinTime(2025, 3, 11, 8, 0)},
    };
    for (const auto& entry : restored) {
        const Meeting m = meeting(QString::fromLatin1(entry.title), entry.start);
        folder(entry.title, {{"metadata.json", metadataFor(m)}, {"audio.m4a", "a"}});
    }
    library.loadMeetings();
    EXPECT_EQ(titles(library.meetings()),
              (QStringList{"Earlier today", "Monday", "Last week", "February", "2018"}));
    ASSERT_TRUE(library.selectedMeeting());
    EXPECT_EQ(library.selectedMeeting()->title, QStringLiteral("Earlier today"));
    QStringList groups;
    for (const DayGroup& group : library.groupedMeetings()) groups.append(group.name + ":" + titles(group.meetings).join(','));
    EXPECT_EQ(groups, (QStringList{"Today:Earlier today", "Yesterday:Monday", "This Week:Last week",
                                   "Earlier:February,2018"}));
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

// Loading a meeting takes from one listing of its folder both the removal of
// what killed writers left and which files are there; a link counts as its
// target does.
TEST_F(MeetingLibraryTest, LoadingRemovesWriteLeftoversAndInfersTheStatusFromTheFolder) {
    const fs::path elsewhere = temp / "elsewhere.md";
    test::writeFile(elsewhere, "notes kept elsewhere");
    const std::string metadata = metadataFor(meeting(QStringLiteral("Linked"), berlinTime(2025, 3, 4, 9, 15)));
    const struct {
        const char* name;
        const char* summaryLink;  // a link named "summary.md" to this, or none
        MeetingStatus expected;
    } cases[] = {
        {"linked notes", "elsewhere.md", MeetingStatus::ready},
        {"dangling notes", "missing.md", MeetingStatus::summarizing},
        {"no notes", nullptr, MeetingStatus::summarizing},
    };
    for (const auto& c : cases) {
        const fs::path path = folder(c.name, {{"metadata.json", metadata}, {"transcript.md", "t"}});
        if (c.summaryLink) fs::create_symlink(temp / c.summaryLink, path / "summary.md");
        const fs::path leftover = path / ".transcript.md.Xy12Zw";
        test::writeFile(leftover, "cut short");
        fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::hours(1));

        const auto loaded = library.loadMeeting(path);
        ASSERT_TRUE(loaded) << c.name;
        EXPECT_EQ(loaded->status, c.expected) << c.name;
        EXPECT_EQ(loaded->title, QStringLiteral("Linked")) << c.name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(leftover))) << c.name;
    }
    // A folder with neither recording nor metadata is no meeting.
    EXPECT_FALSE(library.loadMeeting(folder("notes only", {{"transcript.md", "t"}, {"summary.md", "s"}})));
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
    alice.tags = {QString::fromUtf8("\u00e9quipe")};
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
        {"carol design", {}},      // names and tags are apart
        {"one alice", {}},         // so are the title and the names
        {"\u00c9QUIPE", {"One on one"}},
        // A transcript with a damaged byte is searched as shown (U+FFFD for the byte).
        {"ROADMAP", {"Standup", "Old"}},
        {" standup", {}},          // blanks count as typed
        {"zzz", {}},
    };
    for (const auto& c : cases) {
        library.setSearchText(QString::fromUtf8(c.query));
        ASSERT_TRUE(test::processEventsUntil([&] { return !library.isSearchingTranscripts(); })) << c.query;
        EXPECT_EQ(titles(library.filteredMeetings()), c.titles) << c.query;
    }

    // A changed meeting is searched as it is now, at once.
    library.setSearchText(QStringLiteral("kickoff"));
    Meeting renamed = review;
    renamed.title = QStringLiteral("Kickoff");
    library.updateMeeting(renamed);
    EXPECT_EQ(titles(library.filteredMeetings()), QStringList{"Kickoff"});
    library.waitForPendingSaves();
}

// Typing never waits for transcripts: title matches are there at once, the
// transcript matches arrive later from the worker and only for the newest
// text; each unchanged transcript is read once across queries.
TEST_F(MeetingLibraryTest, TranscriptMatchesArriveInTheBackgroundForTheNewestQuery) {
    Meeting plan = meeting(QStringLiteral("Plan"), *calendar.now, folder("plan", {{"transcript.md", "the Roadmap for q3"}}));
    Meeting road = meeting(QStringLiteral("Road trip"), *calendar.now, folder("road", {{"transcript.md", "nothing"}}));
    for (const Meeting& m : {plan, road}) library.addMeeting(m);
    QSignalSpy delivered(&library, &MeetingLibrary::searchResultsChanged);

    library.setSearchText(QStringLiteral("road"));
    // Before any file is read: the title match is there, and the meeting not
    // yet searched stays listed until the search says it does not match.
    EXPECT_EQ(titles(library.filteredMeetings()), (QStringList{"Road trip", "Plan"}));
    EXPECT_TRUE(library.isSearchingTranscripts());
    library.setSearchText(QStringLiteral("roadm"));  // typed on before the worker answered
    ASSERT_TRUE(test::processEventsUntil([&] { return !library.isSearchingTranscripts(); }));
    EXPECT_EQ(delivered.count(), 1);  // the superseded query delivers nothing
    EXPECT_EQ(titles(library.filteredMeetings()), QStringList{"Plan"});

    // A changed transcript is read again; the unchanged one comes from the cache.
    const std::size_t readsBefore = library.transcriptSearch().cacheReads();
    test::writeFile(road.folderURL / "transcript.md", "a roadmap after all, longer now");
    library.setSearchText(QStringLiteral("ROADMAP"));
    ASSERT_TRUE(test::processEventsUntil([&] { return !library.isSearchingTranscripts(); }));
    EXPECT_EQ(titles(library.filteredMeetings()), (QStringList{"Road trip", "Plan"}));
    EXPECT_EQ(library.transcriptSearch().cacheReads() - readsBefore, 1u);

    // Clearing the text shows everything at once and drops a running search.
    library.setSearchText(QStringLiteral("q3"));
    library.setSearchText(QString());
    EXPECT_FALSE(library.isSearchingTranscripts());
    EXPECT_EQ(titles(library.filteredMeetings()), (QStringList{"Road trip", "Plan"}));
}

// Typing a word letter by letter over transcripts that hold it: every row is
// listed over one unbroken stretch of the typing, both right after each
// letter (before the worker answers) and once its answer is in. A transcript
// that stops matching leaves when the search for that letter says so.
TEST_F(MeetingLibraryTest, TypingOnNarrowsTheListWithoutRowsLostAndRegained) {
    const auto stored = [&](const char* title, const char* transcript) {
        return meeting(QString::fromLatin1(title), *calendar.now, folder(title, {{"transcript.md", transcript}}));
    };
    const Meeting alpha = stored("Alpha", "a needle in the hay");
    const Meeting beta = stored("Beta", "NEEDLES");
    const Meeting gamma = stored("Gamma", "all we need");
    const Meeting work = meeting(QStringLiteral("Needlework"), *calendar.now, folder("work", {}));
    const Meeting other = stored("Delta", "nothing");
    for (const Meeting& m : {other, work, gamma, beta, alpha}) library.addMeeting(m);

    const QString word = QStringLiteral("needle");
    std::vector<QStringList> shown;  // right after each letter, then once answered
    for (qsizetype letters = 1; letters <= word.size(); ++letters) {
        library.setSearchText(word.left(letters));
        shown.push_back(titles(library.filteredMeetings()));
        ASSERT_TRUE(test::processEventsUntil([&] { return !library.isSearchingTranscripts(); }));
        shown.push_back(titles(library.filteredMeetings()));
    }
    for (const char* title : {"Alpha", "Beta", "Gamma", "Needlework", "Delta"}) {
        std::string listed;
        for (const QStringList& step : shown) listed += step.contains(QString::fromLatin1(title)) ? '#' : '.';
        const auto first = listed.find('#');
        if (first == std::string::npos) continue;
        EXPECT_EQ(listed.find('#', listed.find('.', first)), std::string::npos) << title << " " << listed;
    }
    // "n" lists Delta and the rest as they are answered; "need" still holds
    // Gamma, which leaves only once "needl" is answered.
    EXPECT_EQ(shown[7], (QStringList{"Alpha", "Beta", "Gamma", "Needlework"}));
    EXPECT_TRUE(shown[8].contains(QStringLiteral("Gamma"))) << "kept until its search says";
    EXPECT_EQ(shown[9], (QStringList{"Alpha", "Beta", "Needlework"}));
    EXPECT_EQ(shown.back(), (QStringList{"Alpha", "Beta", "Needlework"}));

    // A letter taken away keeps the transcript matches at once: they hold the shorter text too.
    library.setSearchText(QStringLiteral("NEEDL"));
    EXPECT_EQ(titles(library.filteredMeetings()), (QStringList{"Alpha", "Beta", "Needlework"}));
    // An unrelated text tells nothing about them.
    library.setSearchText(QStringLiteral("hay"));
    EXPECT_EQ(titles(library.filteredMeetings()), QStringList{});
    ASSERT_TRUE(test::processEventsUntil([&] { return !library.isSearchingTranscripts(); }));
    EXPECT_EQ(titles(library.filteredMeetings()), QStringList{"Alpha"});
}

// A meeting listed for a shorter text by its title, and for the longer text
// only by its transcript, is never dropped while the longer text's search
// runs: with that search held back (its worker done, its answer not yet
// delivered) every row of the shorter text stays.
TEST_F(MeetingLibraryTest, ATitleMatchStaysListedWhileTheLongerTextsTranscriptSearchRuns) {
    const auto stored = [&](const char* title, const char* name, const char* transcript) {
        return meeting(QString::fromLatin1(title), *calendar.now, folder(name, {{"transcript.md", transcript}}));
    };
    const Meeting planning = stored("Zanz planning", "planning", "we fly to ZANZIBAR in May");
    const Meeting ideas = stored("Zany ideas", "ideas", "nothing of the kind");
    const Meeting trip = stored("Zanzibar trip", "trip", "");
    for (const Meeting& m : {ideas, planning, trip}) library.addMeeting(m);
    const QStringList all = {"Zanzibar trip", "Zanz planning", "Zany ideas"};

    library.setSearchText(QStringLiteral("zan"));
    ASSERT_TRUE(test::processEventsUntil([&] { return !library.isSearchingTranscripts(); }));
    ASSERT_EQ(titles(library.filteredMeetings()), all);

    for (const char* text : {"zanz", "zanzi", "zanzib", "zanzibar"}) {
        library.setSearchText(QString::fromLatin1(text));
        library.transcriptSearch().waitForWorker();
        EXPECT_TRUE(library.isSearchingTranscripts()) << text;
        EXPECT_EQ(titles(library.filteredMeetings()), all) << text;
    }
    // The answer for the whole text: the transcript keeps "Zanz planning";
    // only now does the meeting that no longer matches leave.
    ASSERT_TRUE(test::processEventsUntil([&] { return !library.isSearchingTranscripts(); }));
    EXPECT_EQ(titles(library.filteredMeetings()), (QStringList{"Zanzibar trip", "Zanz planning"}));

    // Deleting letters with the searches held back only adds rows: "Zany
    // ideas" comes back by its title as soon as the text is "zan" again.
    const struct {
        const char* text;
        QStringList titles;
    } deleted[] = {{"zanzi", {"Zanzibar trip", "Zanz planning"}},
                   {"zanz", {"Zanzibar trip", "Zanz planning"}},
                   {"zan", all}};
    for (const auto& step : deleted) {
        library.setSearchText(QString::fromLatin1(step.text));
        library.transcriptSearch().waitForWorker();
        EXPECT_EQ(titles(library.filteredMeetings()), step.titles) << step.text;
    }
    ASSERT_TRUE(test::processEventsUntil([&] { return !library.isSearchingTranscripts(); }));
    EXPECT_EQ(titles(library.filteredMeetings()), all);
}

// Over whole typed sequences, letters typed ('<' deletes one, '.' waits for
// the search's answer; elsewhere the answer is held back): the rows shown
// never grow while typing and never shrink while deleting, and each answer
// lists exactly the meetings that match.
TEST_F(MeetingLibraryTest, RowCountsOverTypedSequencesOnlyFallWhileTypingAndOnlyRiseWhileDeleting) {
    struct Fixture {
        const char* title;
        QStringList attendees;
        QStringList tags;
        const char* transcript;
    };
    const Fixture fixtures[] = {
        {"Planning", {}, {}, "plant a tree"},
        {"Weekly sync", {"Plato"}, {}, "we plan the sprint"},
        {"Retro", {}, {"plans"}, ""},
        {"Budget", {}, {}, "the planet's budget"},
        {"Hiring", {"Ana"}, {}, "no match here"},
        {"Roadmap", {}, {"q3"}, "PLANNING the roadmap, plank by plank"},
        {"Pl\u00e4ne", {}, {}, "apple pie"},
    };
    std::vector<Meeting> added;
    for (const Fixture& f : fixtures) {
        Meeting m = meeting(QString::fromUtf8(f.title), *calendar.now,
                            folder(std::to_string(added.size()), {{"transcript.md", f.transcript}}));
        m.attendees = f.attendees;
        m.tags = f.tags;
        library.addMeeting(m);
        added.push_back(m);
    }
    // Which meetings a text matches, from the fixtures themselves.
    const auto matching = [&](const QString& text) {
        QStringList rows;
        for (const Meeting& m : library.meetings()) {
            const auto at = std::find_if(added.begin(), added.end(), [&](const Meeting& a) { return a.id == m.id; });
            const Fixture& f = fixtures[at - added.begin()];
            const QString fields[] = {m.title, f.attendees.join(u' '), f.tags.join(u' '),
                                      QString::fromUtf8(f.transcript)};
            if (std::any_of(std::begin(fields), std::end(fields),
                            [&](const QString& field) { return field.contains(text, Qt::CaseInsensitive); })) {
                rows.append(m.title);
            }
        }
        return rows;
    };

    const char* sequences[] = {
        "p.l.a.n.t.",     // each letter answered
        "plant.",         // typed fast, answered once
        "plan.k.<.<.<.",  // typed, then deleted letter by letter
        "plank.<<<<.",    // deleted fast
        "pla.n<.e.",      // a letter typed and taken back before its answer
        "p.lanet.<<<<.",
        "q.<p.",          // a new first letter once the field is empty
        "pl.ap<<a.",
    };
    for (const char* sequence : sequences) {
        SCOPED_TRACE(sequence);
        library.setSearchText(QString());
        QString text;
        qsizetype shown = library.filteredMeetings().size();
        bool typing = true;
        std::string counts = std::to_string(shown);
        for (const char* key = sequence; *key != '\0'; ++key) {
            if (*key == '.') {
                ASSERT_TRUE(test::processEventsUntil([&] { return !library.isSearchingTranscripts(); }));
                EXPECT_EQ(titles(library.filteredMeetings()), matching(text)) << text.toStdString();
            } else {
                typing = *key != '<';
                text = typing ? text + QLatin1Char(*key) : text.chopped(1);
                library.setSearchText(text);
                library.transcriptSearch().waitForWorker();
            }
            const qsizetype now = library.filteredMeetings().size();
            counts += " " + std::string(1, *key) + std::to_string(now);
            if (typing) {
                EXPECT_LE(now, shown) << counts;
            } else {
                EXPECT_GE(now, shown) << counts;
            }
            shown = now;
        }
    }
}

// Launch opens each meeting's metadata file once: the listing's read gives
// both the order of the list and the meeting.
TEST_F(MeetingLibraryTest, LoadingReadsEachMetadataFileOnce) {
    std::vector<fs::path> folders;
    for (int i = 0; i < 3; ++i) {
        const Meeting m = meeting(QStringLiteral("Meeting %1").arg(i), *calendar.now - std::chrono::hours(i));
        folders.push_back(
            folder("meeting " + std::to_string(i), {{"metadata.json", metadataFor(m)}, {"audio.m4a", "a"}}));
    }
    folders.push_back(folder("damaged", {{"metadata.json", "{not json"}, {"audio.m4a", "a"}}));
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    std::map<int, fs::path> watched;
    for (const fs::path& path : folders) watched[::inotify_add_watch(watcher, path.c_str(), IN_OPEN)] = path;

    library.loadMeetings();

    std::map<fs::path, int> opens;
    alignas(inotify_event) char buffer[16384];
    for (ssize_t size; (size = ::read(watcher, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + size;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len > 0 && std::string(event->name) == "metadata.json") ++opens[watched[event->wd]];
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watcher);
    for (const fs::path& path : folders) EXPECT_EQ(opens[path], 1) << path;
    QStringList loaded = titles(library.meetings());
    loaded.removeAll(QStringLiteral("damaged"));  // its folder's own time places it
    EXPECT_EQ(loaded, (QStringList{"Meeting 0", "Meeting 1", "Meeting 2"}));
    EXPECT_EQ(library.meetings().size(), 4);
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
    ASSERT_TRUE(test::processEventsUntil([&] { return !library.isSearchingTranscripts(); }));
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

struct StoredMetadata {
    const char* name;
    std::string bytes;
    // Keys whose stored text must come through a rename unchanged.
    std::vector<std::string> keptKeys;
    bool damaged;  // no JSON object: kept aside whole
};

// A rename is the commonest save. Whatever the stored file held, the save
// loses nothing of it: a damaged file is kept aside with its bytes, keys of a
// newer version and fields this version cannot read stay as they were, and the
// rename itself is stored.
TEST_F(MeetingLibraryTest, RenameLosesNothingOfTheStoredMetadata) {
    const std::string head = R"({"id":"6F1C2A9E-0B7D-4C3E-9A51-2D8E4F6A7B10","title":"Old",)";
    const std::string tail = R"("attendees":["Ada"],"tags":[],"transcriptionModel":"whisper-small",)"
                             R"("llmModel":"phi3-mini","tandroVersion":"1.0.0","createdAt":"2025-03-04T08:15:07Z")";
    const std::string when = R"("date":"2025-03-04","time":"09:15:07",)";
    const StoredMetadata cases[] = {
        {"truncated", head + R"("date":"2025-03-04","ti)", {}, true},
        {"trailing comma", head + when + R"("durationSeconds":1834,)" + tail + ",}", {}, true},
        {"invalid UTF-8", head + when + "\"durationSeconds\":1834,\"speaker\":\"\xff\"," + tail + "}", {}, true},
        {"not an object", R"(["Old", 1834])", {}, true},
        {"duration as text", head + when + R"("durationSeconds":"1834",)" + tail + "}", {"durationSeconds"}, false},
        {"newer version's keys",
         head + when + R"("durationSeconds":1834,"speakers":{"S1":"Ada"},"sharedWith":["bob@example.com"],)" + tail + "}",
         {"speakers", "sharedWith"}, false},
        {"date after 2262", head + R"("date":"2263-01-01","time":"09:15:07","durationSeconds":1834,)" + tail + "}",
         {"date", "time"}, false},
        {"date before 1678", head + R"("date":"1677-01-01","time":"09:15:07","durationSeconds":1834,)" + tail + "}",
         {"date", "time"}, false},
        {"huge duration", head + when + R"("durationSeconds":1e300,)" + tail + "}", {"durationSeconds"}, false},
        {"attendees of the wrong type", head + when + R"("durationSeconds":1834,"attendees":"Ada, Bob",)" +
                                            R"("tags":[],"transcriptionModel":"whisper-small","llmModel":"phi3-mini"})",
         {"attendees"}, false},
    };
    for (const StoredMetadata& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root());
        const fs::path path = folder("2025-03-04 — Old", {{"metadata.json", c.bytes}, {"audio.m4a", "a"}});
        library.loadMeetings();
        ASSERT_EQ(library.meetings().size(), 1);
        library.changeMeeting(library.meetings().first(), [](Meeting& m) { m.title = QStringLiteral("Renamed"); });
        library.waitForPendingSaves();

        const auto written = nlohmann::json::parse(test::readFile(path / "metadata.json"));
        EXPECT_EQ(written["title"], "Renamed");
        if (c.damaged) {
            EXPECT_EQ(test::readFile(path / "metadata.json.unreadable"), c.bytes);
        } else {
            EXPECT_FALSE(fs::exists(path / "metadata.json.unreadable"));
            const auto original = nlohmann::json::parse(c.bytes);
            for (const std::string& key : c.keptKeys) EXPECT_EQ(written[key], original[key]) << key;
        }
        // The file is still one the loader reads, with the new title.
        const auto reloaded = MetadataPayload::decodeMeeting(test::readFile(path / "metadata.json"), path,
                                                             calendar.context);
        ASSERT_TRUE(reloaded);
        EXPECT_EQ(reloaded->title, "Renamed");
    }
}

TEST_F(MeetingLibraryTest, AFieldTheUserChangesReplacesItsUnreadableStoredValue) {
    const std::string stored = R"({"id":"6F1C2A9E-0B7D-4C3E-9A51-2D8E4F6A7B10","title":"Old","date":"2025-03-04",)"
                               R"("time":"09:15:07","durationSeconds":"1834","attendees":7,"tags":[],)"
                               R"("transcriptionModel":"whisper-small","llmModel":"phi3-mini","later":true})";
    const fs::path path = folder("m", {{"metadata.json", stored}});
    library.loadMeetings();
    library.changeMeeting(library.meetings().first(), [](Meeting& m) {
        m.durationSeconds = 60;
        m.attendees = {QStringLiteral("Ada")};
    });
    library.waitForPendingSaves();
    const auto written = nlohmann::json::parse(test::readFile(path / "metadata.json"));
    EXPECT_EQ(written["durationSeconds"], 60);
    EXPECT_EQ(written["attendees"], nlohmann::json::array({"Ada"}));
    EXPECT_EQ(written["later"], true);
}

// The argument may be a reference into the very list (or selection) the call
// replaces; it must stay usable to the end.
TEST_F(MeetingLibraryTest, UpdateAndDeleteAcceptReferencesIntoTheirOwnList) {
    const fs::path first = folder("first", {{"audio.m4a", "a"}}, 10);
    folder("second", {{"audio.m4a", "a"}}, 0);
    library.loadMeetings();
    ASSERT_EQ(library.meetings().size(), 2);

    Meeting renamed = library.meetings()[1];
    renamed.title = QStringLiteral("Renamed");
    library.updateMeeting(renamed);
    library.updateMeeting(library.meetings()[1]);
    library.waitForPendingSaves();
    EXPECT_EQ(library.meetings()[1].title, "Renamed");

    library.updateMeeting(*library.selectedMeeting());
    library.deleteMeeting(library.meetings()[1]);
    library.waitForPendingSaves();
    ASSERT_EQ(library.meetings().size(), 1);
    EXPECT_EQ(library.meetings()[0].folderURL.filename(), "second");
    EXPECT_FALSE(fs::exists(first));
}

// An old meeting's metadata may never be written again: the copy a writer
// killed mid-write left in its folder goes when the library lists it, and
// nothing else in the folder does.
TEST_F(MeetingLibraryTest, ListingRemovesWhatKilledWritersLeftInMeetingFolders) {
    const Meeting stored = meeting(QStringLiteral("Planning"), berlinTime(2025, 3, 4, 9, 15));
    const std::string metadata = metadataFor(stored);
    const fs::path path = folder("ready", {{"metadata.json", metadata},
                                           {".metadata.json.k1LLed", metadata},
                                           {".summary.md.Zz09aQ", "# Half the"},
                                           {"..summary.md.partial.pQ7rS2", "# Half the notes streamed"},
                                           {".audio.m4a.merging", "a"},
                                           {"notes-of-mine.txt", "mine"}});
    const auto anHourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* name : {".metadata.json.k1LLed", ".summary.md.Zz09aQ", "..summary.md.partial.pQ7rS2",
                             ".audio.m4a.merging", "notes-of-mine.txt"}) {
        fs::last_write_time(path / name, anHourAgo);
    }

    library.loadMeetings();

    ASSERT_EQ(library.meetings().size(), 1);
    EXPECT_EQ(library.meetings()[0].id, stored.id);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"metadata.json", ".audio.m4a.merging", "notes-of-mine.txt"}));
}

// A folder Tandro cannot open, damaged metadata and a file kept aside as
// unreadable: every such meeting is listed, and its notice says what could not
// be read.
TEST_F(MeetingLibraryTest, MeetingsWhoseFilesCannotBeReadAreListedAndSaySo) {
    const std::string metadata = metadataFor(meeting(QStringLiteral("Planning"), berlinTime(2025, 3, 4, 9, 15)));
    const QString kept = meeting_file_problem::keptAside(QStringLiteral("transcript"),
                                                         QStringLiteral("transcript.md.unreadable"));
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        bool locked;  // mode 0: the folder can be neither listed nor entered
        const char* title;  // nullptr: the folder's name
        MeetingStatus status;
        QString problem;
        const char* keptLink = nullptr;  // a kept copy that is a link to nothing (a dangling transcript.md kept)
    } cases[] = {
        {"2025-03-05 \u2014 Locked", {{"metadata.json", metadata}, {"audio.m4a", "a"}}, true, nullptr,
         MeetingStatus::failed,
         meeting_file_problem::folderUnopened(std::make_error_code(std::errc::permission_denied))},
        {"2025-03-06 \u2014 Damaged", {{"metadata.json", R"({"title":"Cut sh)"}, {"audio.m4a", "a"}}, false, nullptr,
         MeetingStatus::transcribing, meeting_file_problem::metadataDamaged()},
        {"2025-03-07 \u2014 Kept",
         {{"metadata.json", metadata}, {"transcript.md", "[00:00] new"}, {"transcript.md.unreadable", "\xff\xfe"}},
         false, "Planning", MeetingStatus::summarizing, kept},
        {"2025-03-08 \u2014 Kept and damaged", {{"metadata.json", "{"}, {"transcript.md.unreadable", "\xff"}}, false,
         nullptr, MeetingStatus::transcribing, meeting_file_problem::metadataDamaged() + u' ' + kept},
        {"2025-03-09 \u2014 Fine", {{"metadata.json", metadata}, {"audio.m4a", "a"}}, false, "Planning",
         MeetingStatus::transcribing, QString()},
        // Every field of the wrong type: listed as without metadata, and said.
        {"2025-03-10 \u2014 Wrong types",
         {{"metadata.json",
           R"({"id":1,"title":["Planning"],"date":20250304,"time":{},"durationSeconds":"long","attendees":"Ann",)"
           R"("tags":[1,2],"transcriptionModel":false,"llmModel":null,"quickNotes":{},"failureReason":3})"},
          {"audio.m4a", "a"}},
         false, nullptr, MeetingStatus::transcribing,
         meeting_file_problem::metadataPartlyDamaged(
             {"id", "title", "date", "time", "durationSeconds", "attendees", "tags", "transcriptionModel", "llmModel",
              "quickNotes", "failureReason"})},
        // What can be read is kept; only what cannot is named.
        {"2025-03-11 \u2014 Some wrong",
         {{"metadata.json", R"({"title":"Budget","durationSeconds":"long","attendees":["Ann",7]})"},
          {"audio.m4a", "a"}},
         false, "Budget", MeetingStatus::transcribing,
         meeting_file_problem::metadataPartlyDamaged({"durationSeconds", "attendees"})},
        // The latest copy kept is named, not the first.
        {"2025-03-12 \u2014 Kept again",
         {{"metadata.json", metadata},
          {"transcript.md", "[00:00] new"},
          {"transcript.md.unreadable", "\xff"},
          {"transcript.md.unreadable-2", "\xfe"}},
         false, "Planning", MeetingStatus::summarizing,
         meeting_file_problem::keptAside(QStringLiteral("transcript"), QStringLiteral("transcript.md.unreadable-2"))},
        // A transcript.md that was a link to nothing is kept as that link: named like any other.
        {"2025-03-13 \u2014 Kept link", {{"metadata.json", metadata}, {"transcript.md", "[00:00] new"}}, false,
         "Planning", MeetingStatus::summarizing, kept, "transcript.md.unreadable"},
    };
    for (const auto& c : cases) {
        const fs::path path = root() / c.name;
        fs::create_directories(path);
        for (const auto& [file, content] : c.files) test::writeFile(path / file, content);
        if (c.keptLink) fs::create_symlink(path / "gone.md", path / c.keptLink);
        if (c.locked) fs::permissions(path, fs::perms::none, fs::perm_options::replace);
    }
    {
        const test::ScopedAccessChecks asAnyUser;
        library.loadMeetings();
    }
    ASSERT_EQ(library.meetings().size(), std::size(cases));
    for (const auto& c : cases) {
        const fs::path path = root() / c.name;
        if (c.locked) fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
        const auto listed = std::find_if(library.meetings().begin(), library.meetings().end(),
                                         [&](const Meeting& m) { return m.folderURL == path; });
        ASSERT_NE(listed, library.meetings().end()) << c.name;
        EXPECT_EQ(listed->title, c.title ? QString::fromUtf8(c.title) : QString::fromUtf8(c.name)) << c.name;
        EXPECT_EQ(listed->status, c.status) << c.name;
        EXPECT_EQ(listed->fileProblem, c.problem) << c.name;
    }
}

}  // namespace
}  // namespace tandro
