#include "platform/files/atomic_file.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <system_error>

namespace tandro {
namespace {

TEST(AtomicFileTest, ReplacesContentAndLeavesNoTemporaryFiles) {
    test::TempDir dir;
    auto file = dir / "notes.md";
    test::writeFile(file, "old content that is longer");
    writeFileAtomically(file, "new");
    EXPECT_EQ(test::readFile(file), "new");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFileTest, MissingFolderThrowsAndCreatesNothing) {
    test::TempDir dir;
    EXPECT_THROW(writeFileAtomically(dir / "gone" / "x.json", "{}"), std::system_error);
    EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
}

}  // namespace
}  // namespace tandro
