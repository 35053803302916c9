/*
 * Creates the storage root, a meeting folder and the index database in a temporary directory and
 * compares their permission bits. The first test runs through several umasks, with the default
 * root and with a root set by the caller. The second opens a database twice and changes its mode
 * in between. In both, the storage is set up first, because the database service is built on it
 * and its file lies under the storage's root.
 */
#include "core/database_service.h"
#include "core/file_storage_service.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/defaults/user_defaults.h"
#include "tests/core/test_calendar.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/scoped_umask.h"
#include "tests/support/temp_dir.h"

namespace tandro {
namespace {

namespace fs = std::filesystem;

using test::modeOf;
using test::ScopedUmask;

// Meeting titles, recordings, transcripts and notes are the user's alone:
// whatever the program creates to hold them is closed to other local users,
// while a folder the user chose keeps the mode the user gave it.
TEST(PrivateStorageTest, WhatTheProgramCreatesIsNotReadableByOthers) {
    const struct {
        const char* name;
        // Under 022 a plain mkdir with 0777 would give 0755, so the 0700 expected below cannot
        // come from the umask alone.
        mode_t umask;
        std::optional<mode_t> chosenRoot;  // none: the default root in Documents
        mode_t rootMode;
        mode_t folderMode;
        mode_t databaseMode;
    } cases[] = {
        {"default root under 022", 022, std::nullopt, 0700, 0700, 0600},
        {"default root under 077", 077, std::nullopt, 0700, 0700, 0600},
        {"default root under 027", 027, std::nullopt, 0700, 0700, 0600},
        {"chosen root 0755 under 022", 022, 0755, 0755, 0700, 0600},
        {"chosen root 0775 under 002", 002, 0775, 0775, 0700, 0600},
    };
    test::qtApp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir temp;
        UserDefaults defaults{temp / "defaults.json"};
        test::FixedCalendar calendar{test::berlinTime(2025, 3, 4, 9, 15)};
        FileStorageService storage{defaults, temp / "Documents", calendar.context};
        if (c.chosenRoot) {
            fs::create_directory(temp / "Chosen");
            // The mode passed to mkdir is filtered by the process umask, while chmod sets it
            // exactly: 0775 stays 0775.
            ASSERT_EQ(chmod((temp / "Chosen").c_str(), *c.chosenRoot), 0);
            storage.setMasterFolder(temp / "Chosen");
        }
        fs::path folder;
        {
            // The block limits the mask and the database object to the creation steps; the modes
            // are read after both are gone.
            ScopedUmask mask(c.umask);
            storage.ensureRootExists();
            folder = storage.createMeetingFolder(QStringLiteral("Salary review"));
            DatabaseService database(storage);
            database.open();
            EXPECT_TRUE(database.dbQueue());
        }
        const fs::path root = storage.rootURL();
        EXPECT_EQ(modeOf(root), c.rootMode) << std::oct << modeOf(root);
        EXPECT_EQ(modeOf(folder), c.folderMode) << std::oct << modeOf(folder);
        const fs::path database = root / DatabaseService::kFileName;
        EXPECT_EQ(modeOf(database), c.databaseMode) << std::oct << modeOf(database);
        // The test never creates Documents itself, so in the default cases its mode comes from the
        // storage code.
        if (!c.chosenRoot) {
            EXPECT_EQ(modeOf(temp / "Documents"), c.rootMode) << "a missing Documents folder is made private too";
        }
    }
}

// An index database the user already has (and may share on purpose) keeps
// its mode.
TEST(PrivateStorageTest, AnExistingIndexDatabaseKeepsItsMode) {
    test::TempDir temp;
    UserDefaults defaults{temp / "defaults.json"};
    FileStorageService storage{defaults, temp / "Documents"};
    storage.ensureRootExists();
    const fs::path database = storage.rootURL() / DatabaseService::kFileName;
    {
        DatabaseService first(storage);
        first.open();
    }
    // 0644 differs from the 0600 a new database gets, so finding it again below shows that the
    // second open left the mode alone.
    ASSERT_EQ(chmod(database.c_str(), 0644), 0);
    DatabaseService again(storage);
    again.open();
    EXPECT_TRUE(again.dbQueue());
    EXPECT_EQ(modeOf(database), 0644u);
}

}  // namespace
}  // namespace tandro
