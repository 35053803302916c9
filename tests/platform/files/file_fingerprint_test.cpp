#include "platform/files/file_fingerprint.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandro {
namespace {

namespace fs = std::filesystem;

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = char(i % 251);
    return bytes;
}

std::string flipped(std::string bytes, std::size_t at) {
    bytes[at] = char(bytes[at] ^ 0x01);
    return bytes;
}

// A fingerprint is stored and checked by a later run, maybe of a later
// version: its value for given bytes never changes.
TEST(FileFingerprintTest, IsTheSameForTheSameBytesInEveryRun) {
    test::TempDir dir;
    const struct {
        std::string bytes;
        const char* fingerprint;
    } cases[] = {
        {"", "a8c7f832281a39c5"},
        {"abc", "c11ab6d2519bc2b2"},
        {pattern(200'000), "cfc6243be73dcb78"},
    };
    for (const auto& c : cases) {
        test::writeFile(dir / "file", c.bytes);
        EXPECT_EQ(fileFingerprint(dir / "file"), std::optional<std::string>(c.fingerprint)) << c.bytes.size();
        test::writeFile(dir / "copy", c.bytes);
        EXPECT_EQ(fileFingerprint(dir / "copy"), fileFingerprint(dir / "file")) << "a copy is known as the file";
    }
}

// Files of the same size tell apart by a byte changed anywhere in their first
// or last 64 KiB, whatever their size; a file that cannot be read has none.
TEST(FileFingerprintTest, TellsFilesOfTheSameSizeApart) {
    test::TempDir dir;
    const struct {
        std::size_t size;
        std::size_t changed;  // the byte that differs
    } cases[] = {
        {1, 0}, {1000, 999}, {70'000, 35'000}, {200'000, 0}, {200'000, 65'535}, {200'000, 134'464}, {200'000, 199'999},
    };
    for (const auto& c : cases) {
        const std::string original = pattern(c.size);
        test::writeFile(dir / "a", original);
        test::writeFile(dir / "b", flipped(original, c.changed));
        ASSERT_TRUE(fileFingerprint(dir / "a")) << c.size;
        EXPECT_NE(fileFingerprint(dir / "a"), fileFingerprint(dir / "b")) << c.size << " at " << c.changed;
    }
    EXPECT_FALSE(fileFingerprint(dir / "missing"));
    EXPECT_FALSE(fileFingerprint(dir.path())) << "a folder";
}

}  // namespace
}  // namespace tandro
