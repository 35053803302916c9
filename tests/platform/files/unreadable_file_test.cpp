#include "platform/files/unreadable_file.h"

#include "platform/files/atomic_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <system_error>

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

    EXPECT_EQ(keepUnreadableFileAside(file), dir / "settings.json.unreadable");
    EXPECT_EQ(test::readFile(file), "{\"apiKey\": \"sk-1\",}");  // the file itself is untouched
    writeFileAtomically(file, "{}");

    test::writeFile(file, "second \xff damage");
    EXPECT_EQ(keepUnreadableFileAside(file), dir / "settings.json.unreadable-3");
    writeFileAtomically(file, "{}");

    EXPECT_EQ(test::readFile(dir / "settings.json.unreadable"), "{\"apiKey\": \"sk-1\",}");
    EXPECT_EQ(test::readFile(dir / "settings.json.unreadable-2"), "someone else's");
    EXPECT_EQ(test::readFile(dir / "settings.json.unreadable-3"), "second \xff damage");
}

TEST(UnreadableFileTest, FailureToKeepIsReported) {
    test::TempDir dir;
    // A folder in the way of every name cannot be linked or copied.
    fs::create_directory(dir / "history.json");
    EXPECT_THROW(keepUnreadableFileAside(dir / "history.json"), std::system_error);
}

}  // namespace
}  // namespace tandro
