/*
 * Drives the dictation history through the signals that announce a committed or a not inserted
 * text, then checks the entries in memory against the JSON file on disk. Each test works in its
 * own temporary directory with a clock set by hand, so dates and file bytes can be compared
 * exactly. A restart is played by building another service over the same storage, which has only
 * the file to learn the earlier entries from. The later tests guard the file itself: content that
 * cannot be read is kept aside before it is replaced, and a change of storage root must not carry
 * one folder's history into another.
 */
#include "dictation/dictation_history_service.h"

#include "core/file_storage_service.h"
#include "dictation/dictation_notifications.h"
#include "platform/defaults/user_defaults.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>

namespace tandro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An instant given as seconds since 2001-01-01 00:00:00 UTC.
std::chrono::system_clock::time_point referenceInstant(double seconds) {
    // Whole seconds and fraction are converted apart, so the large epoch offset is added to a
    // whole number and costs the fraction no digits. Rounding down keeps the fraction from 0 up to
    // 1 for negative input too: -0.25 becomes -1 and 0.75.
    const double whole = std::floor(seconds);
    const auto wholeSinceEpoch =
        std::chrono::seconds(static_cast<std::int64_t>(whole + DictationEntry::kReferenceEpochOffset));
    const auto fraction = std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(seconds - whole));
    return std::chrono::system_clock::time_point(wholeSinceEpoch) + fraction;
}

// Members are built in the order they are declared: the directory comes first because the defaults
// file and the storage take their paths from it, and it is destroyed last.
class DictationHistoryServiceTest : public ::testing::Test {
protected:
    DictationHistoryServiceTest() { test::qtApp(); }

    // The clock reads the fixture's `now` at each call, so a test moves time by assigning to it.
    // The service must not outlive the fixture, whose members it was given and whose `this` the
    // clock captures.
    std::unique_ptr<DictationHistoryService> makeService() {
        auto service = std::make_unique<DictationHistoryService>(storage, defaults, notifications);
        service->setClock([this] { return now; });
        return service;
    }

    // Where the history is expected while no folder has been chosen; the storage is given only the
    // "Documents" part.
    fs::path defaultRoot() const { return dir / "Documents" / "Tandro"; }
    fs::path historyIn(const fs::path& root) const { return root / "dictation-history.json"; }

    // Keeps the order of the entries, so comparing the result also checks that the newest comes
    // first.
    std::vector<QString> texts(const DictationHistoryService& service) const {
        std::vector<QString> result;
        for (const auto& entry : service.entries()) result.push_back(entry.text);
        return result;
    }

    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    FileStorageService storage{defaults, dir / "Documents"};
    DictationNotifications notifications;
    // A quarter second is exact in binary, so the date can be compared with == and appears in the
    // file as 787000000.25.
    std::chrono::system_clock::time_point now = referenceInstant(787000000.25);
};

TEST_F(DictationHistoryServiceTest, CommitsAreStoredTrimmedNewestFirstInTheFilesExactForm) {
    auto service = makeService();
    EXPECT_TRUE(service->entries().empty());
    EXPECT_FALSE(fs::exists(historyIn(defaultRoot())));

    // White space alone is ignored and writes nothing.
    emit notifications.committed(QStringLiteral("  \n\t "));
    EXPECT_TRUE(service->entries().empty());
    EXPECT_FALSE(fs::exists(historyIn(defaultRoot())));

    emit notifications.committed(QStringLiteral("  Hello \"world\" / ünïcode\n"));
    // The clock moves between commits, so the two equal texts that follow differ in date as well
    // as in id: equal texts are not merged.
    now = referenceInstant(787000100.0);
    emit notifications.committed(QStringLiteral("again"));
    now = referenceInstant(787000200.5);
    emit notifications.committed(QStringLiteral("again"));

    ASSERT_EQ(service->entries().size(), 3u);
    EXPECT_EQ(texts(*service), (std::vector<QString>{"again", "again", "Hello \"world\" / ünïcode"}));
    EXPECT_NE(service->entries()[0].id, service->entries()[1].id);
    EXPECT_EQ(service->entries()[0].date, 787000200.5);

    const auto id = [&](std::size_t i) {
        return service->entries()[i].id.toString(QUuid::WithoutBraces).toUpper().toStdString();
    };
    // The expected bytes fix the member order, the lack of spaces, upper-case ids, a whole-number
    // date written with ".0", and "/" and "ünïcode" left unescaped while quotes are escaped.
    const std::string expected =
        "[{\"id\":\"" + id(0) + "\",\"text\":\"again\",\"date\":787000200.5,\"inserted\":true}," +
        "{\"id\":\"" + id(1) + "\",\"text\":\"again\",\"date\":787000100.0,\"inserted\":true}," +
        "{\"id\":\"" + id(2) + "\",\"text\":\"Hello \\\"world\\\" / ünïcode\",\"date\":787000000.25,\"inserted\":true}]";
    const std::string written = test::readFile(historyIn(defaultRoot()));
    EXPECT_EQ(written, expected);
    const QRegularExpression upperUuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(upperUuid.match(QString::fromStdString(id(0))).hasMatch()) << id(0);
}

// The first service is gone before the file is read, so whatever the later ones hold came from
// disk.
TEST_F(DictationHistoryServiceTest, AFileWrittenByTheStoreReadsBackUnchangedAfterARestart) {
    {
        auto service = makeService();
        for (int i = 0; i < 3; ++i) {
            // Steps of 1.234567 s give dates such as 787000001.484567, whose decimals have no
            // exact binary form; a writer that rounded them would change the bytes compared at the
            // end.
            now += 1234567us;
            emit notifications.committed(QStringLiteral("entry %1").arg(i));
        }
    }
    const std::string before = test::readFile(historyIn(defaultRoot()));
    // Two services read the same file, and their entries must be equal in full, ids and dates
    // included, not just in text.
    auto first = makeService();
    auto restarted = makeService();
    ASSERT_EQ(restarted->entries().size(), 3u);
    EXPECT_EQ(restarted->entries(), first->entries());
    EXPECT_EQ(texts(*restarted), (std::vector<QString>{"entry 2", "entry 1", "entry 0"}));
    // Saving what was read writes the very same bytes: dates keep every digit.
    restarted->save();
    EXPECT_EQ(test::readFile(historyIn(defaultRoot())), before);
}

// The members come in a different order in each object, one id is in lower case, and neither entry
// has the inserted mark. None of this makes the file unreadable.
TEST_F(DictationHistoryServiceTest, ReadsMembersInAnyOrderIgnoringUnknownOnes) {
    fs::create_directories(defaultRoot());
    test::writeFile(historyIn(defaultRoot()),
                    R"([{"date":10,"extra":[1,2],"text":"b","id":"0f8fad5b-d9cb-469f-a165-70867728950e"},)"
                    R"( {"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","text":"a","date":5.5}])");
    auto service = makeService();
    ASSERT_EQ(service->entries().size(), 2u);
    EXPECT_EQ(service->entries()[0].id, QUuid::fromString(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E")));
    EXPECT_EQ(service->entries()[0].date, 10.0);
    EXPECT_EQ(service->entries()[1].text, QStringLiteral("a"));
    EXPECT_EQ(service->entries()[1].date, 5.5);
    // Dates count from the start of 2001 in UTC, so 5.5 is five seconds and 500 milliseconds past
    // that midnight.
    EXPECT_EQ(service->entries()[1].dateTime(), QDateTime(QDate(2001, 1, 1), QTime(0, 0, 5, 500), QTimeZone::utc()));
}

// A text that went nowhere - kept at a quit, or taken by no window - is announced after its
// commit: its entry is marked not inserted, in memory and in the file, and reads back so. Only an
// entry this process added is marked (an equal text from an earlier launch stays as it was), the
// newest one still marked inserted, once per announcement.
TEST_F(DictationHistoryServiceTest, ATextThatWentNowhereIsStoredAndReadBackAsNotInserted) {
    fs::create_directories(defaultRoot());
    test::writeFile(historyIn(defaultRoot()),
                    R"([{"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","text":"same words","date":5}])");
    {
        // The service lives only in this block, so the marks checked below have been through the
        // file.
        auto service = makeService();
        emit notifications.committed(QStringLiteral("same words"));
        emit notifications.committed(QStringLiteral("pasted fine"));
        emit notifications.committed(QStringLiteral(" same words\n"));
        // Kept at the quit: committed and at once announced.
        emit notifications.committed(QStringLiteral("kept at quit"));
        // The text matches the newest entry, which alone loses its mark.
        emit notifications.notInserted(QStringLiteral("kept at quit"));
        // A paste whose target never read it, announced later with its own surrounding space.
        emit notifications.notInserted(QStringLiteral("same words "));
        // No entry has this text, so the announcement must neither add one nor change a mark.
        emit notifications.notInserted(QStringLiteral("not in the history"));
    }
    auto relaunched = makeService();
    std::vector<std::pair<QString, bool>> marks;
    for (const DictationEntry& entry : relaunched->entries()) marks.emplace_back(entry.text, entry.inserted);
    // Newest first: of the three "same words", the third commit is marked by the single
    // announcement, while the first commit and the entry from the earlier file keep true.
    EXPECT_EQ(marks, (std::vector<std::pair<QString, bool>>{
                         {"kept at quit", false}, {"same words", false}, {"pasted fine", true},
                         {"same words", true}, {"same words", true}}));
    const auto written = nlohmann::json::parse(test::readFile(historyIn(defaultRoot())));
    EXPECT_EQ(written[0]["inserted"], false);
    EXPECT_EQ(written[2]["inserted"], true);
}

// A file written before entries said whether they were inserted loads, every entry as inserted,
// and keeps its entries when the next commit rewrites it.
TEST_F(DictationHistoryServiceTest, AnOlderFileWithoutTheInsertedMarkLoadsAsInserted) {
    fs::create_directories(defaultRoot());
    test::writeFile(historyIn(defaultRoot()),
                    R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","text":"older","date":10},)"
                    R"({"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","text":"oldest","date":5.5}])");
    auto service = makeService();
    ASSERT_EQ(texts(*service), (std::vector<QString>{"older", "oldest"}));
    EXPECT_TRUE(service->entries()[0].inserted);
    EXPECT_TRUE(service->entries()[1].inserted);
    // An absent mark is not damage, so nothing is set aside; a mark of the wrong type is treated
    // differently, as the InsertedNotABoolean case shows.
    EXPECT_FALSE(service->setAsideFile().has_value());
    emit notifications.committed(QStringLiteral("new"));
    auto relaunched = makeService();
    EXPECT_EQ(texts(*relaunched), (std::vector<QString>{"new", "older", "oldest"}));
    EXPECT_FALSE(fs::exists(defaultRoot() / "dictation-history.json.unreadable"));
}

// 1e300 seconds is far beyond what a 64-bit count of milliseconds can hold, and converting such a
// double to an integer is undefined in C++. The date must therefore be limited before it is
// converted, at both ends.
TEST(DictationEntry, AnOutlandishStoredDateStillGivesADateTime) {
    DictationEntry entry;
    entry.date = 1e300;
    EXPECT_TRUE(entry.dateTime().isValid());
    entry.date = -1e300;
    EXPECT_TRUE(entry.dateTime().isValid());
}

// One damaged file: the name becomes part of the test's name, so it may hold only letters and
// digits, and the bytes are written to disk as they are.
struct UnreadableFile {
    const char* name;
    std::string bytes;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; without it a failure would print the raw bytes of the struct.
void PrintTo(const UnreadableFile& file, std::ostream* out) {
    *out << file.name;
}

// Joins the history fixture with GoogleTest's parameter interface, which gives each test both the
// services and `GetParam()`.
class UnreadableHistoryFile : public DictationHistoryServiceTest,
                              public ::testing::WithParamInterface<UnreadableFile> {};

TEST_P(UnreadableHistoryFile, GivesAnEmptyHistoryAndIsKeptAsideAtTheFirstCommit) {
    fs::create_directories(defaultRoot());
    test::writeFile(historyIn(defaultRoot()), GetParam().bytes);
    auto service = makeService();
    EXPECT_TRUE(service->entries().empty());

    emit notifications.committed(QStringLiteral("new"));
    ASSERT_EQ(service->entries().size(), 1u);
    // The optional is dereferenced below, so the test must stop here if no file was set aside.
    ASSERT_TRUE(service->setAsideFile().has_value());
    EXPECT_EQ(*service->setAsideFile(), defaultRoot() / "dictation-history.json.unreadable");
    // The kept copy must equal the original byte for byte, since it is the user's only way back to
    // texts the service could not parse.
    EXPECT_EQ(test::readFile(*service->setAsideFile()), GetParam().bytes);
    const auto written = nlohmann::json::parse(test::readFile(historyIn(defaultRoot())));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0]["text"], "new");

    // Later saves leave the kept file alone.
    emit notifications.committed(QStringLiteral("newer"));
    EXPECT_EQ(test::readFile(*service->setAsideFile()), GetParam().bytes);
}

// A file is accepted or refused as a whole: in ElementNotAnObject the first entry is valid, yet
// the history is expected to be empty. Wrong types are not converted either, so a date given as
// "1" is refused. The byte 0xFF in InvalidUtf8 can occur nowhere in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    HistoryFiles, UnreadableHistoryFile,
    ::testing::Values(
        UnreadableFile{"NotJson", "[{\"id\": \"7C9E6679-7425-40DE-944B-E07FC1F90AE7\", \"text\": \"precious"},
        UnreadableFile{"TrailingComma", R"([{"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","text":"a","date":1},])"},
        UnreadableFile{"InvalidUtf8", "[{\"id\":\"7C9E6679-7425-40DE-944B-E07FC1F90AE7\",\"text\":\"a\xff\",\"date\":1}]"},
        UnreadableFile{"Empty", ""},
        UnreadableFile{"ObjectInsteadOfArray", R"({"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","text":"a","date":1})"},
        UnreadableFile{"MissingDate", R"([{"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","text":"a"}])"},
        UnreadableFile{"TextNotAString", R"([{"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","text":7,"date":1}])"},
        UnreadableFile{"DateAsText", R"([{"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","text":"a","date":"1"}])"},
        UnreadableFile{"IdNotAUuid", R"([{"id":"entry-1","text":"a","date":1}])"},
        UnreadableFile{"InsertedNotABoolean",
                       R"([{"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","text":"a","date":1,"inserted":"no"}])"},
        UnreadableFile{"ElementNotAnObject", R"([{"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","text":"a","date":1}, 3])"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first kept name is already taken, so the second unreadable file goes to the same name with
// "-2" and both contents survive.
TEST_F(DictationHistoryServiceTest, AnEarlierKeptFileIsNeverReplaced) {
    fs::create_directories(defaultRoot());
    test::writeFile(defaultRoot() / "dictation-history.json.unreadable", "first");
    test::writeFile(historyIn(defaultRoot()), "second");
    auto service = makeService();
    emit notifications.committed(QStringLiteral("new"));
    EXPECT_EQ(test::readFile(defaultRoot() / "dictation-history.json.unreadable"), "first");
    EXPECT_EQ(test::readFile(defaultRoot() / "dictation-history.json.unreadable-2"), "second");
}

TEST_F(DictationHistoryServiceTest, NothingIsWrittenWhileTheUnreadableFileCannotBeKept) {
    fs::create_directories(defaultRoot());
    // The comma before the closing bracket makes this invalid JSON, although a person could still
    // recover the entry from it.
    const std::string original = R"([{"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","text":"precious","date":1},])";
    test::writeFile(historyIn(defaultRoot()), original);
    // With the names for kept files taken, the service has nowhere to move the original, so it
    // must leave it where it is.
    test::occupyKeptNames(historyIn(defaultRoot()));
    auto service = makeService();
    emit notifications.committed(QStringLiteral("new"));
    // The new text is still in memory; only the write is held back, as the unchanged file shows.
    EXPECT_EQ(service->entries().size(), 1u);
    EXPECT_EQ(test::readFile(historyIn(defaultRoot())), original);
    EXPECT_FALSE(service->setAsideFile().has_value());
}

TEST_F(DictationHistoryServiceTest, AChangedStorageRootIsReadAndNeverOverwrittenWithTheOldHistory) {
    auto service = makeService();
    emit notifications.committed(QStringLiteral("in documents"));
    const std::string documentsFile = test::readFile(historyIn(defaultRoot()));

    // The chosen folder already holds a history of its own.
    const fs::path chosen = dir / "Chosen";
    fs::create_directories(chosen);
    test::writeFile(historyIn(chosen), R"([{"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","text":"in chosen","date":3}])");
    int changes = 0;
    // Connected after the first commit, so the count of one belongs to the change of folder alone.
    QObject::connect(service.get(), &DictationHistoryService::entriesChanged, [&] { ++changes; });
    storage.setMasterFolder(chosen);
    EXPECT_EQ(changes, 1);
    // The entries are replaced, not merged: "in documents" is gone from memory and stays only in
    // its own file.
    EXPECT_EQ(texts(*service), (std::vector<QString>{"in chosen"}));

    emit notifications.committed(QStringLiteral("new"));
    EXPECT_EQ(texts(*service), (std::vector<QString>{"new", "in chosen"}));
    // Two entries, the one found in the folder and the new one; an entry carried over from the old
    // root would make three.
    EXPECT_EQ(nlohmann::json::parse(test::readFile(historyIn(chosen))).size(), 2u);
    EXPECT_EQ(test::readFile(historyIn(defaultRoot())), documentsFile);

    // A folder without a history starts empty and leaves the others alone.
    const fs::path fresh = dir / "Fresh";
    fs::create_directories(fresh);
    storage.setMasterFolder(fresh);
    EXPECT_TRUE(service->entries().empty());
    emit notifications.committed(QStringLiteral("fresh"));
    EXPECT_EQ(nlohmann::json::parse(test::readFile(historyIn(fresh))).size(), 1u);
    // The commit in the fresh folder must not reach the folder chosen before, which still holds
    // its two entries.
    EXPECT_EQ(nlohmann::json::parse(test::readFile(historyIn(chosen))).size(), 2u);
}

TEST_F(DictationHistoryServiceTest, ARootThatChangedUnannouncedIsReadBeforeAnythingIsWritten) {
    const fs::path chosen = dir / "Chosen";
    fs::create_directories(chosen);
    storage.setMasterFolder(chosen);
    auto service = makeService();
    // Ties the service's entries to the chosen folder before that folder goes away.
    emit notifications.committed(QStringLiteral("in chosen"));
    fs::create_directories(defaultRoot());
    test::writeFile(historyIn(defaultRoot()),
                    R"([{"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","text":"in documents","date":3}])");
    const std::string documentsFile = test::readFile(historyIn(defaultRoot()));

    // The chosen folder disappears: the root falls back to Documents/Tandro
    // without any change of the stored choice.
    fs::remove_all(chosen);
    // The service still holds entries for the removed folder when it is told to save an empty
    // list. Saving has to compare the current root with the one the entries belong to; a plain
    // write would put an empty history over the one in Documents.
    service->setEntries({});
    service->save();
    EXPECT_EQ(test::readFile(historyIn(defaultRoot())), documentsFile);
    // The save ends in a read: the empty list is dropped, and the entries are now those of the
    // root in use.
    EXPECT_EQ(texts(*service), (std::vector<QString>{"in documents"}));
}

}  // namespace
}  // namespace tandro
