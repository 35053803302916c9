/*
 * Exercises the database service against real SQLite files in a temporary directory. The fixture
 * chains a defaults store, a storage service and the expected index path, so a test prepares the
 * root and then opens a service on it. Queries run inside the queue's read and write callbacks,
 * which pass the raw handle on to a helper that collects one column as strings. The cases cover
 * creation and reopening, a root that cannot be used, and a schema that fails halfway.
 */
#include "core/database_service.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/file_storage_service.h"
#include "platform/defaults/user_defaults.h"
#include "tests/support/temp_dir.h"

namespace tandro {
namespace {

namespace fs = std::filesystem;

// Reads column 0 of each row, turning SQL NULL into an empty string because std::string cannot be
// built from a null pointer. A failed prepare is reported without stopping the test; the statement
// then stays null, so the first step returns an error and the loop ends.
std::vector<std::string> column(sqlite3* db, const std::string& sql) {
    std::vector<std::string> values;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement, 0);
        values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(statement);
    return values;
}

class DatabaseServiceTest : public ::testing::Test {
protected:
    // Declaration order matters: defaults and storage build their paths from temp, which must
    // exist first and is destroyed last.
    test::TempDir temp;
    UserDefaults defaults{temp / "defaults.json"};
    FileStorageService storage{defaults, temp / "Documents"};

    fs::path databaseFile() const { return temp / "Documents" / "Tandro" / ".tandro-index.sqlite"; }
};

TEST_F(DatabaseServiceTest, CreatesBothTablesInARealFileAndKeepsRowsOnReopen) {
    storage.ensureRootExists();
    {
        // The inner scope destroys this service before the second one opens, so the rows read
        // later must come from the file.
        DatabaseService database(storage);
        EXPECT_FALSE(database.dbQueue());
        database.open();
        ASSERT_TRUE(database.dbQueue());
        EXPECT_TRUE(fs::is_regular_file(databaseFile()));
        database.dbQueue()->read([](sqlite3* db) {
            EXPECT_EQ(column(db, "SELECT name FROM sqlite_master WHERE name IN ('meetings','transcripts_fts') "
                                 "ORDER BY name"),
                      (std::vector<std::string>{"meetings", "transcripts_fts"}));
            const auto sql = column(db, "SELECT sql FROM sqlite_master WHERE name = 'transcripts_fts'");
            ASSERT_EQ(sql.size(), 1u);
            EXPECT_NE(sql[0].find("fts5"), std::string::npos);
            EXPECT_TRUE(column(db, "SELECT id FROM meetings").empty());
        });
        database.dbQueue()->write([](sqlite3* db) {
            DatabaseQueue::execute(db,
                "INSERT INTO meetings (id, title) VALUES ('M1', 'Planning');"
                "INSERT INTO transcripts_fts (meeting_id, content) VALUES ('M1', 'we agreed on the roadmap'),"
                " ('M2', 'nothing of note');");
        });
    }

    DatabaseService again(storage);
    again.open();
    ASSERT_TRUE(again.dbQueue());
    again.dbQueue()->read([](sqlite3* db) {
        EXPECT_EQ(column(db, "SELECT title FROM meetings"), std::vector<std::string>{"Planning"});
        EXPECT_EQ(column(db, "SELECT meeting_id FROM transcripts_fts WHERE transcripts_fts MATCH 'roadmap'"),
                  std::vector<std::string>{"M1"});
        // The insert gave no duration_s, and NULL = 0 would not match, so a count of 1 proves the
        // column defaults to 0.
        EXPECT_EQ(column(db, "SELECT count(*) FROM meetings WHERE duration_s = 0"), std::vector<std::string>{"1"});
    });
}

TEST_F(DatabaseServiceTest, RootThatCannotHoldTheFileLeavesNoQueue) {
    fs::create_directories(temp / "Documents");
    test::writeFile(temp / "Documents" / "Tandro", "a file, not a folder");
    DatabaseService database(storage);
    database.open();
    EXPECT_FALSE(database.dbQueue());
}

TEST_F(DatabaseServiceTest, SchemaIsOneTransaction) {
    storage.ensureRootExists();
    {
        // An index already named like the full-text table makes the second statement fail.
        DatabaseQueue prepared(databaseFile());
        prepared.write([](sqlite3* db) {
            DatabaseQueue::execute(db, "CREATE TABLE other (x); CREATE INDEX transcripts_fts ON other (x);");
        });
    }
    DatabaseService database(storage);
    database.open();
    ASSERT_TRUE(database.dbQueue());  // stays open without the tables
    database.dbQueue()->read([](sqlite3* db) {
        // The meetings table must be gone although its own statement was valid: the later failure
        // has to roll it back.
        EXPECT_TRUE(column(db, "SELECT name FROM sqlite_master WHERE name = 'meetings'").empty());
    });
}

}  // namespace
}  // namespace tandro
