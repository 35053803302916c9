/*
 * Takes an exclusive flock on a folder by trying, pausing and trying again until it succeeds or
 * the stop token fires.
 */
#include "platform/model_repository/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/http/http_error.h"
#include "platform/model_hub/hub_error.h"

namespace tandro {

InstallLock::InstallLock(const std::filesystem::path& folder, std::stop_token cancel) {
    descriptor_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor_ < 0) {
        throw HubError(HubError::Kind::fileWrite, "Could not open " + folder.string() + ": " + std::strerror(errno));
    }
    // Polled rather than blocking, so a cancelled install stops waiting for another process.
    std::mutex mutex;
    std::condition_variable_any woken;
    // The lock is tried before the token is looked at, so a free lock is taken even when a stop
    // was already requested.
    while (::flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            // Kept before close, which may overwrite errno. The descriptor is closed by hand
            // because the destructor does not run when the constructor throws.
            const std::string reason = std::strerror(errno);
            ::close(descriptor_);
            throw HubError(HubError::Kind::fileWrite, "Could not lock " + folder.string() + ": " + reason);
        }
        std::unique_lock lock(mutex);
        // The predicate is never true, so the wait ends after 100 ms or as soon as a stop is
        // requested.
        woken.wait_for(lock, cancel, std::chrono::milliseconds(100), [] { return false; });
        if (cancel.stop_requested()) {
            ::close(descriptor_);
            throw HttpError(HttpError::Kind::cancelled, "waiting for another install in " + folder.string() + " was cancelled");
        }
    }
}

InstallLock::~InstallLock() {
    if (descriptor_ >= 0) ::close(descriptor_);  // closing the last descriptor releases the lock
}

}  // namespace tandro
