#include "platform/files/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace tandro {
namespace {

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Flushes the folder's entries, so that a rename in it is on disk. A file system
// that cannot flush folders (some network and FUSE ones) is no reason to fail:
// the content itself was flushed already.
void syncFolder(const std::filesystem::path& folder) {
    const std::string name = folder.empty() ? std::string(".") : folder.string();
    int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    while (fsync(fd) != 0 && errno == EINTR) {
    }
    close(fd);
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes) {
    std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    int fd = mkstemp(temp.data());
    if (fd < 0) fail(errno, "cannot create a temporary file beside " + file.string());

    auto abandon = [&](int error, const std::string& what) {
        close(fd);
        unlink(temp.c_str());
        fail(error, what);
    };

    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t written = write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            abandon(errno, "cannot write " + temp);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // mkstemp creates the file as 0600 narrowed by the umask, the mode of a new
    // file. A file that is replaced keeps the mode its owner gave it.
    struct stat previous {};
    if (stat(file.c_str(), &previous) == 0 && S_ISREG(previous.st_mode)) {
        if (fchmod(fd, previous.st_mode & 07777) != 0) abandon(errno, "cannot set the mode of " + temp);
    }
    if (fsync(fd) != 0) abandon(errno, "cannot flush " + temp);
    if (close(fd) != 0) {
        int error = errno;
        unlink(temp.c_str());
        fail(error, "cannot close " + temp);
    }
    if (std::rename(temp.c_str(), file.c_str()) != 0) {
        int error = errno;
        unlink(temp.c_str());
        fail(error, "cannot replace " + file.string());
    }
    syncFolder(file.parent_path());
}

}  // namespace tandro
