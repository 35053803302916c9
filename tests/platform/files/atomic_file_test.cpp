#include "platform/files/atomic_file.h"

#include "tests/support/scoped_umask.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <set>
#include <string>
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

using test::modeOf;
using test::ScopedUmask;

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

std::set<std::string> entriesOf(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A writer killed in the middle of its write: a child process whose file size
// limit stops it (SIGXFSZ) while it writes the temporary copy.
void killWriterMidWrite(const std::filesystem::path& file) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        const rlimit small{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &small);
        try {
            writeFileAtomically(file, std::string(1 << 20, 'k'));
        } catch (...) {
        }
        _exit(0);  // not reached: the signal ends the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was not killed";
    ASSERT_EQ(WTERMSIG(status), SIGXFSZ);
}

void age(const std::filesystem::path& file, std::chrono::seconds by) {
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - by);
}

TEST(AtomicFileTest, TheNextWriteRemovesWhatAKilledWriterLeft) {
    test::TempDir dir;
    const auto file = dir / "defaults.json";
    test::writeFile(file, R"({"kept":true})");
    killWriterMidWrite(file);
    killWriterMidWrite(file);
    const auto afterKills = entriesOf(dir.path());
    ASSERT_EQ(afterKills.size(), 3u) << "two hidden copies beside the file";
    EXPECT_EQ(test::readFile(file), R"({"kept":true})");

    // One copy is older than a live write could be; the other might still be
    // in a writer's hands (another thread or process) and stays.
    std::filesystem::path old, recent;
    for (const auto& name : afterKills) {
        if (name == "defaults.json") continue;
        (old.empty() ? old : recent) = dir / name;
    }
    age(old, kAtomicWriteLeftoverAge + std::chrono::seconds(1));
    age(recent, kAtomicWriteLeftoverAge - std::chrono::seconds(30));

    writeFileAtomically(file, "{}");
    EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"defaults.json", recent.filename().string()}));
    EXPECT_EQ(test::readFile(file), "{}");
}

// Only the temporary files of the file being written go: nothing of another
// file, nothing named otherwise, no link or folder, whatever its age.
TEST(AtomicFileTest, LeftoverRemovalTakesOnlyTheWritersOwnTemporaryFiles) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "other");
    test::writeFile(dir / "other" / "target", "not ours");
    const struct {
        const char* name;
        const char* kind;  // "file", "link" or "folder"
        bool removed;
    } cases[] = {
        {".metadata.json.Ab12Zq", "file", true},
        {".metadata.json.000000", "file", true},
        {".metadata.json.Ab12Z", "file", false},      // five characters
        {".metadata.json.Ab12Zq7", "file", false},    // seven
        {".metadata.json.Ab-2Zq", "file", false},     // not a letter or digit
        {"metadata.json.Ab12Zq", "file", false},      // no leading dot
        {".metadata.jsonxAb12Zq", "file", false},     // no dot before the random part
        {".summary.md.Ab12Zq", "file", false},        // another file's
        {".metadata.json.unreadable", "file", false}, // a damaged file kept aside
        {".metadata.json.Lk12Zq", "link", false},
        {".metadata.json.Fd12Zq", "folder", false},
    };
    for (const auto& c : cases) {
        const auto path = dir / c.name;
        if (std::string(c.kind) == "file") {
            test::writeFile(path, "x");
        } else if (std::string(c.kind) == "link") {
            std::filesystem::create_symlink(dir / "other" / "target", path);
        } else {
            std::filesystem::create_directory(path);
        }
        if (std::string(c.kind) != "link") age(path, std::chrono::hours(24));
    }
    const auto later = std::filesystem::file_time_type::clock::now() + std::chrono::hours(1);
    EXPECT_EQ(removeAtomicWriteLeftovers(dir.path(), {"metadata.json"}, kAtomicWriteLeftoverAge, later), 2u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(dir / c.name)), !c.removed);
    }
    EXPECT_EQ(test::readFile(dir / "other" / "target"), "not ours");
}

// A folder's one listing removes the leftovers as the sweep does and names
// what is there: files, folders and links whose target exists, not a removed
// leftover or a dangling link, which is named apart.
TEST(AtomicFileTest, OneListingRemovesLeftoversAndNamesWhatIsThere) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "notes");
    test::writeFile(dir / "metadata.json", "{}");
    test::writeFile(dir / ".metadata.json.Ab12Zq", "{");
    age(dir / ".metadata.json.Ab12Zq", std::chrono::hours(1));
    test::writeFile(dir / ".transcript.md.Cd34Ef", "still being written");
    std::filesystem::create_symlink(dir / "metadata.json", dir / "summary.md");
    std::filesystem::create_symlink(dir / "gone", dir / "audio.m4a");

    const std::optional<FolderEntries> entries = listFolderRemovingLeftovers(dir.path(), {"metadata.json", "transcript.md"});
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->removedLeftovers, 1u);
    EXPECT_EQ(std::set<std::string>(entries->names.begin(), entries->names.end()),
              (std::set<std::string>{"metadata.json", ".transcript.md.Cd34Ef", "notes", "summary.md"}));
    EXPECT_TRUE(entries->contains("summary.md"));
    EXPECT_FALSE(entries->contains("audio.m4a"));
    EXPECT_EQ(entries->danglingLinks, std::vector<std::string>{"audio.m4a"});
    EXPECT_FALSE(std::filesystem::exists(dir / ".metadata.json.Ab12Zq"));

    EXPECT_FALSE(listFolderRemovingLeftovers(dir / "missing", {"metadata.json"}));
}

}  // namespace
}  // namespace tandro
