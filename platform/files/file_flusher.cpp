/*
 * Queues flush requests and works them off one at a time on a single thread. The mutex guards the
 * queue, the counters and the ending flag, but is released during the disk calls, so handing over
 * a request does not wait for them. One condition variable serves both directions: it wakes the
 * thread for new work or the end, and wakes waiters after each finished request.
 */
#include "platform/files/file_flusher.h"

namespace tandro {

FileFlusher::FileFlusher(FileOperations& files, FailureHandler failed) : files_(files), failed_(std::move(failed)) {}

FileFlusher::~FileFlusher() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    // The thread leaves only when the queue is empty, so the join waits for pending flushes.
    if (thread_.joinable()) thread_.join();
}

void FileFlusher::flush(std::filesystem::path file, std::vector<std::filesystem::path> folders) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({std::move(file), std::move(folders)});
        ++handedOver_;
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    changed_.notify_all();
}

bool FileFlusher::waitUntilFlushed(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    // Requests finish in queue order, so reaching this count covers all earlier ones, failed ones
    // included; later ones do not prolong the wait.
    const std::uint64_t target = handedOver_;
    return changed_.wait_for(lock, bound, [&] { return done_ >= target; });
}

void FileFlusher::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return ending_ || !queue_.empty(); });
        if (queue_.empty()) return;  // ending, with nothing left to flush
        const Request request = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        // When the content cannot be flushed, its folders are left out.
        if (const std::error_code error = files_.flushFile(request.file)) {
            report(request.file, error);
        } else {
            for (const std::filesystem::path& folder : request.folders) {
                if (const std::error_code folderError = files_.flushFolder(folder)) report(folder, folderError);
            }
        }
        lock.lock();
        ++done_;
        changed_.notify_all();
    }
}

void FileFlusher::report(const std::filesystem::path& name, const std::error_code& error) const {
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) return;
    if (failed_) failed_(name, error);
}

}  // namespace tandro
