#include "platform/model_hub/sha256_file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace tandro {
namespace {

// Bytes in memory and the same bytes in a file give the same sum, the published one; a file
// larger than one read buffer and bytes with NULs are hashed whole.
TEST(Sha256FileTest, BytesAndFilesGiveThePublishedSums) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* sum;
    };
    const Case cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"with NULs", std::string("a\0b", 3), nullptr},
        {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"two read buffers and a bit", std::string((1 << 21) + 5, 'x'), nullptr},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::writeFile(dir / "file", c.bytes);
        const std::string fromBytes = sha256OfBytes(c.bytes);
        EXPECT_EQ(fromBytes.size(), 64u);
        EXPECT_EQ(fromBytes, sha256OfFile(dir / "file"));
        if (c.sum) {
            EXPECT_EQ(fromBytes, c.sum);
        }
    }
    EXPECT_NE(sha256OfBytes(std::string("a\0b", 3)), sha256OfBytes("a"));
    EXPECT_THROW(sha256OfFile(dir / "missing"), std::runtime_error);
}

// The ids git gives ("git hash-object"), so a listing's blob id checks files outside the
// large-file store.
TEST(Sha256FileTest, GitBlobIdsAreThoseGitGives) {
    const struct {
        std::string bytes;
        const char* id;
    } cases[] = {
        {"", "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391"},
        {"hello\n", "ce013625030ba8dba906f756967f9e9ca394464a"},
        {std::string("a\0b", 3), ""},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        test::writeFile(dir / "file", c.bytes);
        const std::string id = gitBlobIdOfBytes(c.bytes);
        EXPECT_EQ(id.size(), 40u);
        EXPECT_EQ(gitBlobIdOfFile(dir / "file"), id);
        if (*c.id) {
            EXPECT_EQ(id, c.id);
        }
    }
    EXPECT_NE(gitBlobIdOfBytes("hello\n"), sha256OfBytes("hello\n").substr(0, 40));
    EXPECT_THROW(gitBlobIdOfFile(dir / "missing"), std::runtime_error);
}

}  // namespace
}  // namespace tandro
