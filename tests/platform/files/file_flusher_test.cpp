#include "platform/files/file_flusher.h"

#include "tests/support/recorded_file_operations.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace tandro {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Each file is flushed, then the folders asked for, in the order handed over.
// A file gone before its turn (moved or removed since) is passed over without
// a word; a flush that fails is told, and the files after it are flushed all
// the same.
TEST(FileFlusherTest, FlushesEachFileThenItsFoldersInOrderAndTellsOnlyRealFailures) {
    test::TempDir dir;
    fs::create_directory(dir / "meeting");
    for (const char* name : {"chunk_0.m4a", "chunk_1.m4a", "chunk_2.m4a"}) test::writeFile(dir / "meeting" / name, "x");
    test::RecordedFileOperations files(dir.path());
    files.fail = [](const std::string& line) {
        return line == "flushFile meeting/chunk_1.m4a" ? std::make_error_code(std::errc::io_error) : std::error_code();
    };
    std::mutex mutex;
    std::vector<std::string> told;
    {
        FileFlusher flusher(files, [&](const fs::path& name, const std::error_code& error) {
            std::lock_guard lock(mutex);
            told.push_back(name.lexically_relative(dir.path()).string() + ": " + error.message());
        });
        flusher.flush(dir / "meeting" / "chunk_0.m4a", {dir / "meeting", dir.path()});
        flusher.flush(dir / "meeting" / "chunk_1.m4a", {dir / "meeting"});
        flusher.flush(dir / "meeting" / "moved.m4a", {dir / "meeting"});
        flusher.flush(dir / "meeting" / "chunk_2.m4a", {dir / "meeting"});
        EXPECT_TRUE(flusher.waitUntilFlushed(test::scaledWait(milliseconds(30'000))));
        EXPECT_EQ(files.lines(), (std::vector<std::string>{
                                     "flushFile meeting/chunk_0.m4a", "flushFolder meeting", "flushFolder .",
                                     "flushFile meeting/chunk_1.m4a", "flushFile meeting/moved.m4a",
                                     "flushFile meeting/chunk_2.m4a", "flushFolder meeting"}));
    }
    EXPECT_EQ(told, std::vector<std::string>{"meeting/chunk_1.m4a: " + std::make_error_code(std::errc::io_error).message()});
}

// Whoever hands a file over never waits for the disk: a flush held up holds
// only the flusher. What was handed over is flushed before the flusher is gone.
TEST(FileFlusherTest, AHeldUpFlushHoldsNobodyWhoHandsFilesOver) {
    test::TempDir dir;
    test::writeFile(dir / "chunk_0.m4a", "x");
    test::writeFile(dir / "chunk_1.m4a", "y");
    test::RecordedFileOperations files(dir.path());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    files.before = [released](const std::string& line) {
        if (line == "flushFile chunk_0.m4a") released.wait();
    };
    {
        FileFlusher flusher(files);
        flusher.flush(dir / "chunk_0.m4a", {dir.path()});
        flusher.flush(dir / "chunk_1.m4a", {dir.path()});  // returns at once although the first is held
        EXPECT_FALSE(flusher.waitUntilFlushed(milliseconds(0)));
        release.set_value();
    }
    EXPECT_EQ(files.lines(), (std::vector<std::string>{"flushFile chunk_0.m4a", "flushFolder .",
                                                       "flushFile chunk_1.m4a", "flushFolder ."}));
}

}  // namespace
}  // namespace tandro
