#include "platform/files/atomic_file.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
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

mode_t modeOf(const std::filesystem::path& file) {
    struct stat info {};
    if (stat(file.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// Sets the process's umask for one scope.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(umask(mask)) {}
    ~ScopedUmask() { umask(previous_); }

private:
    mode_t previous_;
};

struct ModeCase {
    const char* name;
    mode_t umask;
    std::optional<mode_t> existingMode;  // none: the file is new
    mode_t expected;
};

// The files hold settings with keys, transcripts and notes: a new one is the
// owner's alone whatever the umask allows, and a rewrite keeps the mode the
// owner chose.
TEST(AtomicFileTest, NewFilesArePrivateAndRewrittenFilesKeepTheirMode) {
    const ModeCase cases[] = {
        {"new under 022", 022, std::nullopt, 0600},
        {"new under 077", 077, std::nullopt, 0600},
        {"new under a umask stricter than 0600", 0277, std::nullopt, 0400},
        {"rewritten 0644 under 022", 022, 0644, 0644},
        {"rewritten 0644 under 077", 077, 0644, 0644},
        {"rewritten 0600 under 022", 022, 0600, 0600},
        {"rewritten 0640 under 077", 077, 0640, 0640},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto file = dir / "defaults.json";
        if (c.existingMode) {
            test::writeFile(file, "old");
            ASSERT_EQ(chmod(file.c_str(), *c.existingMode), 0);
        }
        {
            ScopedUmask mask(c.umask);
            writeFileAtomically(file, "new");
        }
        EXPECT_EQ(test::readFile(file), "new");
        EXPECT_EQ(modeOf(file), c.expected) << std::oct << modeOf(file);
    }
}

}  // namespace
}  // namespace tandro
