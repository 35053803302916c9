/*
 * Checks that a folder bookmark survives being turned into bytes and back, and that resolving it
 * looks at the disk as it is now. Each test starts with a new, empty folder, takes a bookmark of a
 * folder, then changes either the disk or the bytes. A result is asserted before it is
 * dereferenced, so a failed creation ends the test there.
 */
#include "platform/files/folder_bookmark.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace tandro {
namespace {

namespace fs = std::filesystem;

// A "Meetings" folder in a fresh temporary folder.
class FolderBookmarkTest : public ::testing::Test {
protected:
    FolderBookmarkTest() { fs::create_directory(folder); }

    test::TempDir temp;
    // Declared after temp because its initializer reads temp; the constructor body then creates
    // the folder on disk.
    const fs::path folder = temp / "Meetings";
};

TEST_F(FolderBookmarkTest, RoundTripsThroughBytesAndResolvesFresh) {
    // std::filesystem compares "Meetings/" and "Meetings" as different paths, so the check below
    // holds only if the trailing slash is dropped.
    const auto bookmark = FolderBookmark::create(folder.string() + "/");
    ASSERT_TRUE(bookmark);
    EXPECT_EQ(bookmark->path(), folder);

    const auto restored = FolderBookmark::fromData(bookmark->data());
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->path(), folder);
    EXPECT_EQ(restored->device(), bookmark->device());
    EXPECT_EQ(restored->inode(), bookmark->inode());

    const auto resolution = restored->resolve();
    ASSERT_TRUE(resolution);
    EXPECT_EQ(resolution->folder, folder);
    EXPECT_FALSE(resolution->stale);
}

TEST_F(FolderBookmarkTest, FolderReplacedAtTheSamePathIsStale) {
    const auto bookmark = FolderBookmark::create(folder);
    ASSERT_TRUE(bookmark);

    // Keep the old folder alive elsewhere so its inode cannot be reused.
    fs::rename(folder, temp / "Old");
    fs::create_directory(folder);

    // The path still resolves, but to a folder with another inode, which is what stale reports.
    const auto resolution = bookmark->resolve();
    ASSERT_TRUE(resolution);
    EXPECT_EQ(resolution->folder, folder);
    EXPECT_TRUE(resolution->stale);
}

TEST_F(FolderBookmarkTest, MissingFolderOrFileDoesNotResolve) {
    const auto bookmark = FolderBookmark::create(folder);
    ASSERT_TRUE(bookmark);

    fs::remove(folder);
    EXPECT_FALSE(bookmark->resolve());
    test::writeFile(folder, "now a file");
    EXPECT_FALSE(bookmark->resolve());
    EXPECT_FALSE(FolderBookmark::create(folder));
    EXPECT_FALSE(FolderBookmark::create(temp / "absent"));
}

TEST_F(FolderBookmarkTest, RejectsBytesThatAreNoBookmark) {
    const auto bookmark = FolderBookmark::create(temp.path());
    ASSERT_TRUE(bookmark);
    const std::vector<std::uint8_t> good = bookmark->data();

    std::vector<std::uint8_t> wrongMagic = good;
    wrongMagic[0] = 'X';
    std::vector<std::uint8_t> wrongVersion = good;
    wrongVersion[4] = 9;
    // Cut right after the 21 bytes that precede the path, so the path is empty; the next case adds
    // "x", a path that is not absolute.
    std::vector<std::uint8_t> headerOnly(good.begin(), good.begin() + 21);
    std::vector<std::uint8_t> relativePath(good.begin(), good.begin() + 21);
    relativePath.push_back('x');

    for (const auto& bytes : {wrongMagic, wrongVersion, headerOnly, relativePath, std::vector<std::uint8_t>{}}) {
        EXPECT_FALSE(FolderBookmark::fromData(bytes));
    }
}

}  // namespace
}  // namespace tandro
