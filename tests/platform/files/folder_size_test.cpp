#include "platform/files/folder_size.h"

#include "tests/support/temp_dir.h"

#include <fstream>

#include <gtest/gtest.h>

namespace tandro {
namespace {

namespace fs = std::filesystem;

void writeBytes(const fs::path& file, std::size_t count) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(count, 'x');
}

// Files in every sub-folder count once; links (to a file or to a folder elsewhere) count nothing.
TEST(FolderSize, CountsTheFilesOfEveryFolderAndFollowsNoLink) {
    test::TempDir dir;
    const fs::path root = dir / "Tandro";
    writeBytes(root / "2026-12-12 Standup" / "audio.m4a", 1000);
    writeBytes(root / "2026-12-12 Standup" / "transcript.md", 200);
    writeBytes(root / "2026-12-13 Review" / "chunks" / "chunk-0.m4a", 30);
    writeBytes(dir / "elsewhere" / "big.bin", 5000);
    fs::create_directory_symlink(dir / "elsewhere", root / "linked folder");
    fs::create_symlink(dir / "elsewhere" / "big.bin", root / "linked file");

    EXPECT_EQ(folderSize(root), 1230u);
    EXPECT_EQ(folderSize(dir / "missing"), 0u);
    EXPECT_EQ(folderSize(root / "2026-12-12 Standup" / "audio.m4a"), 0u);  // a file is no folder
}

}  // namespace
}  // namespace tandro
