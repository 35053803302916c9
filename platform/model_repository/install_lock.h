#pragma once

#include <filesystem>
#include <stop_token>

namespace tandro {

// An exclusive lock on a folder shared by every process of the user (flock(2) on the folder
// itself, so nothing is left behind): two processes installing into one model store take turns
// instead of writing the same partial and staging files. Held from construction to destruction;
// the lock ends with the process as well.
class InstallLock {
public:
    // Waits for the lock; throws HttpError cancelled when `cancel` stops first, HubError fileWrite
    // when the folder cannot be opened.
    InstallLock(const std::filesystem::path& folder, std::stop_token cancel);
    ~InstallLock();
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;

private:
    int descriptor_ = -1;
};

}  // namespace tandro
