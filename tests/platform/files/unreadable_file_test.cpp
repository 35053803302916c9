#include "platform/files/unreadable_file.h"

#include "platform/files/atomic_file.h"
#include "tests/support/scoped_access_checks.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>

namespace tandro {
namespace {

namespace fs = std::filesystem;

TEST(UnreadableFileTest, MissingFileNeedsNothingKept) {
    test::TempDir dir;
    EXPECT_EQ(keepUnreadableFileAside(dir / "settings.json"), std::nullopt);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Each kept file holds the bytes the file had when it was kept, also after the
// file was replaced, and a later one never replaces an earlier one.
TEST(UnreadableFileTest, EachKeptFileHoldsTheOriginalBytesUnderItsOwnName) {
    test::TempDir dir;
    const auto file = dir / "settings.json";
    test::writeFile(dir / "settings.json.unreadable-2", "someone else's");
    test::writeFile(file, "{\"apiKey\": \"sk-1\",}");

    EXPECT_EQ(keepUnreadableFileAside(file), dir / "settings.json.unreadable-3");
    EXPECT_EQ(test::readFile(file), "{\"apiKey\": \"sk-1\",}");  // the file itself is untouched
    writeFileAtomically(file, "{}");

    test::writeFile(file, "second \xff damage");
    EXPECT_EQ(keepUnreadableFileAside(file), dir / "settings.json.unreadable-4");
    writeFileAtomically(file, "{}");

    EXPECT_FALSE(fs::exists(dir / "settings.json.unreadable"));
    EXPECT_EQ(test::readFile(dir / "settings.json.unreadable-2"), "someone else's");
    EXPECT_EQ(test::readFile(dir / "settings.json.unreadable-3"), "{\"apiKey\": \"sk-1\",}");
    EXPECT_EQ(test::readFile(dir / "settings.json.unreadable-4"), "second \xff damage");
}

// What stands under the file's name but is no file (a folder, a pipe) is moved
// to a new kept name with everything in it, so that a file can be written
// under the name; the name that will be taken is known beforehand.
TEST(UnreadableFileTest, WhatIsNoFileIsMovedToANewKeptName) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::function<bool(const fs::path&)> isIt;
    } cases[] = {
        {"folder",
         [](const fs::path& at) {
             fs::create_directory(at);
             test::writeFile(at / "inside.txt", "kept too");
         },
         [](const fs::path& at) { return fs::is_directory(at) && test::readFile(at / "inside.txt") == "kept too"; }},
        {"empty folder", [](const fs::path& at) { fs::create_directory(at); },
         [](const fs::path& at) { return fs::is_directory(at) && fs::is_empty(at); }},
        {"pipe", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
         [](const fs::path& at) { return fs::is_fifo(at); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto file = dir / "transcript.md";
        fs::create_directory(dir / "transcript.md.unreadable");  // an earlier one, even a folder, stays
        test::writeFile(dir / "transcript.md.unreadable-3", "later");
        c.make(file);

        EXPECT_EQ(nextUnreadableFileName(file), dir / "transcript.md.unreadable-4");
        EXPECT_EQ(keepUnreadableFileAside(file), dir / "transcript.md.unreadable-4");
        EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << "the name is free";
        EXPECT_TRUE(c.isIt(dir / "transcript.md.unreadable-4"));
        EXPECT_TRUE(fs::is_empty(dir / "transcript.md.unreadable"));
        EXPECT_EQ(test::readFile(dir / "transcript.md.unreadable-3"), "later");
        writeFileAtomically(file, "new");
        EXPECT_EQ(nextUnreadableFileName(file), dir / "transcript.md.unreadable-5");
    }
}

TEST(UnreadableFileTest, TellsWhichKeptCopyAnEntryIs) {
    const struct {
        const char* entry;
        std::optional<int> number;
    } cases[] = {
        {"transcript.md.unreadable", 1}, {"transcript.md.unreadable-2", 2}, {"transcript.md.unreadable-100", 100},
        {"transcript.md", std::nullopt},  {"transcript.md.unreadable-1", std::nullopt},
        {"transcript.md.unreadable-02", std::nullopt}, {"transcript.md.unreadable-2x", std::nullopt},
        {"transcript.md.unreadable2", std::nullopt},   {"summary.md.unreadable", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unreadableFileNumber("transcript.md", c.entry), c.number) << c.entry;
        if (c.number) {
            EXPECT_EQ(unreadableFileName("transcript.md", *c.number).string(), c.entry);
        }
    }
}

// The latest kept copy is the highest-numbered one, and a new copy is numbered past it, also
// where the user has deleted earlier ones: the name a notice gives for the latest copy is the
// one just kept. A folder that can be entered but not listed is asked name by name, with the
// same answers.
TEST(UnreadableFileTest, ANewCopyIsNumberedPastTheLatestOne) {
    const struct {
        const char* name;
        std::vector<std::string> entries;
        int latest;
    } cases[] = {
        {"none", {}, 0},
        {"the first", {"transcript.md.unreadable"}, 1},
        {"the first deleted", {"transcript.md.unreadable-2"}, 2},
        {"a gap", {"transcript.md.unreadable", "transcript.md.unreadable-3"}, 3},
        {"several", {"transcript.md.unreadable-3", "transcript.md.unreadable", "transcript.md.unreadable-2"}, 3},
        {"other names only",
         {"transcript.md.unreadable-1", "transcript.md.unreadable-02", "summary.md.unreadable-4",
          "transcript.md.unreadable-101"},
         0},
    };
    for (const auto& c : cases) {
        for (const bool listable : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (listable ? "" : ", folder not listable"));
            test::TempDir dir;
            const fs::path folder = dir / "meeting";
            fs::create_directory(folder);
            const auto file = folder / "transcript.md";
            for (const std::string& entry : c.entries) test::writeFile(folder / entry, entry);
            test::writeFile(file, "\xff damaged");
            EXPECT_EQ(latestUnreadableFileNumber("transcript.md", c.entries), c.latest);
            const fs::path next = unreadableFileName(file, c.latest + 1);
            std::optional<fs::path> kept;
            {
                if (!listable) fs::permissions(folder, fs::perms::owner_write | fs::perms::owner_exec, fs::perm_options::replace);
                const test::ScopedAccessChecks asAnyUser;
                EXPECT_EQ(latestUnreadableFileNumber(file), c.latest);
                EXPECT_EQ(nextUnreadableFileName(file), next);
                kept = keepUnreadableFileAside(file);
                EXPECT_EQ(latestUnreadableFileNumber(file), c.latest + 1) << "the copy just kept is the latest";
            }
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
            EXPECT_EQ(kept, next);
            EXPECT_EQ(test::readFile(next), "\xff damaged");
            for (const std::string& entry : c.entries) EXPECT_EQ(test::readFile(folder / entry), entry) << entry;
        }
    }
}

TEST(UnreadableFileTest, FailureToKeepIsReported) {
    // Every kept name taken, for a file and for a folder: nothing is replaced,
    // and the file stays where it is.
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        test::TempDir dir;
        const auto file = dir / "history.json";
        for (int n = 1; n <= 100; ++n) fs::create_directory(unreadableFileName(file, n));
        if (folder) {
            fs::create_directory(file);
        } else {
            test::writeFile(file, "[,]");
        }
        EXPECT_THROW(keepUnreadableFileAside(file), std::system_error);
        EXPECT_EQ(fs::is_directory(file), folder);
        for (int n = 1; n <= 100; ++n) EXPECT_TRUE(fs::is_empty(unreadableFileName(file, n)));
    }
}

}  // namespace
}  // namespace tandro
