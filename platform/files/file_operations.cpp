/*
 * Wraps the system calls that flush, link, rename and remove names, turning errno into an error
 * code. Files and folders share one flush helper that opens the name, calls fsync and closes it
 * again, so callers need no open descriptor. The combined flush goes through the virtual calls, so
 * a derived class sees both steps.
 */
#include "platform/files/file_operations.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tandro {
namespace {

std::error_code systemError(int error) {
    return {error, std::generic_category()};
}

// fsync of what `name` opens with `flags`. A file system that offers no flush
// for it (EINVAL, ENOTSUP) leaves nothing more to do: that counts as flushed.
std::error_code flush(const std::filesystem::path& name, int flags) {
    const int fd = ::open(name.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return systemError(errno);
    int error = 0;
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        // Saved here because the close below may change errno.
        if (errno != EINVAL && errno != ENOTSUP && errno != EOPNOTSUPP) error = errno;
        break;
    }
    ::close(fd);
    return error != 0 ? systemError(error) : std::error_code();
}

}  // namespace

FileOperations& FileOperations::system() {
    static FileOperations calls;
    return calls;
}

std::error_code FileOperations::flushFile(const std::filesystem::path& file) {
    return flush(file, O_RDONLY);
}

std::error_code FileOperations::flushFolder(const std::filesystem::path& folder) {
    // O_DIRECTORY makes the open fail when the name is not a folder.
    return flush(folder.empty() ? std::filesystem::path(".") : folder, O_RDONLY | O_DIRECTORY);
}

std::error_code FileOperations::link(const std::filesystem::path& file, const std::filesystem::path& name) {
    return ::link(file.c_str(), name.c_str()) == 0 ? std::error_code() : systemError(errno);
}

std::error_code FileOperations::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : systemError(errno);
}

std::error_code FileOperations::remove(const std::filesystem::path& file) {
    return std::remove(file.c_str()) == 0 ? std::error_code() : systemError(errno);
}

std::error_code FileOperations::flushFileAndFolder(const std::filesystem::path& file) {
    // Content goes first: a name that reached the disk ahead of it could lead to an incomplete
    // file after a power cut. If this step fails, the folder is not flushed.
    if (const std::error_code error = flushFile(file)) return error;
    return flushFolder(folderOf(file));
}

std::filesystem::path folderOf(const std::filesystem::path& file) {
    // The parent of "a.txt" is an empty path, which cannot be opened as a folder.
    const std::filesystem::path folder = file.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

}  // namespace tandro
