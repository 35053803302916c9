#pragma once

#include "platform/files/file_operations.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tandro {

// Flushes files, and the folders that name them, to disk on a thread of its
// own, in the order they are handed over: whoever hands one over (a recording
// closing a chunk every few seconds) never waits for the disk. A file or folder
// gone by the time its turn comes (moved or removed since) is passed over
// without a word: whoever moved a file flushes it under its new name.
class FileFlusher {
public:
    using FailureHandler = std::function<void(const std::filesystem::path&, const std::error_code&)>;

    // `failed`, when set, hears of each flush that failed, on the flusher's thread.
    explicit FileFlusher(FileOperations& files, FailureHandler failed = {});
    // Flushes what was handed over before it returns.
    ~FileFlusher();
    FileFlusher(const FileFlusher&) = delete;
    FileFlusher& operator=(const FileFlusher&) = delete;

    // Flushes `file`'s content, then each of `folders` in order (the one that
    // holds the file, and any whose new entry must last too).
    void flush(std::filesystem::path file, std::vector<std::filesystem::path> folders);
    // Waits until everything handed over before the call is flushed, at most
    // `bound`; answers whether it was.
    bool waitUntilFlushed(std::chrono::milliseconds bound);

private:
    struct Request {
        std::filesystem::path file;
        std::vector<std::filesystem::path> folders;
    };

    void run();
    void report(const std::filesystem::path& name, const std::error_code& error) const;

    FileOperations& files_;
    FailureHandler failed_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Request> queue_;      // guarded by mutex_
    std::uint64_t handedOver_ = 0;   // guarded by mutex_
    std::uint64_t done_ = 0;         // guarded by mutex_
    bool ending_ = false;            // guarded by mutex_
    std::thread thread_;             // started with the first request
};

}  // namespace tandro
