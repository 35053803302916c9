#include "platform/files/unreadable_file.h"

#include "platform/files/file_operations.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tandro {
namespace {

// The highest number a kept copy gets: a hundred copies kept mean something
// else is wrong.
constexpr int kMaxNumber = 100;

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

enum class Outcome { kept, nameTaken };

// Copies the bytes of `source` into a new file `target` (0600); never replaces
// an existing `target`. A partial copy is removed.
Outcome copyInto(const std::filesystem::path& source, const std::filesystem::path& target) {
    FileDescriptor in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) fail(errno, "cannot read " + source.string() + " to keep it aside");
    FileDescriptor out(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        if (errno == EEXIST) return Outcome::nameTaken;
        fail(errno, "cannot create " + target.string());
    }
    auto abandon = [&](int error, const std::string& what) {
        close(out.release());
        unlink(target.c_str());
        fail(error, what);
    };
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = read(in.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            abandon(errno, "cannot read " + source.string() + " to keep it aside");
        }
        if (got == 0) break;
        const char* data = buffer;
        std::size_t left = static_cast<std::size_t>(got);
        while (left > 0) {
            ssize_t written = write(out.get(), data, left);
            if (written < 0) {
                if (errno == EINTR) continue;
                abandon(errno, "cannot write " + target.string());
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    if (fsync(out.get()) != 0) abandon(errno, "cannot flush " + target.string());
    if (close(out.release()) != 0) {
        int error = errno;
        unlink(target.c_str());
        fail(error, "cannot close " + target.string());
    }
    return Outcome::kept;
}

// A second name for the same file content: cheap, atomic and possible even when
// the file is not readable. Writers replace `file` by renaming a new file over
// it, so the kept name goes on holding the original content. File systems
// without hard links get a copy instead.
Outcome keepAs(const std::filesystem::path& file, const std::filesystem::path& target) {
    if (link(file.c_str(), target.c_str()) == 0) return Outcome::kept;
    switch (errno) {
    case EEXIST:
        return Outcome::nameTaken;
    case ENOENT:
        fail(ENOENT, "cannot keep " + file.string() + " aside");
    default:
        return copyInto(file, target);
    }
}

// Moves `file` (not a regular file: a folder, a pipe) to `target` without
// replacing anything there. File systems that cannot promise that in one step
// get a look first.
Outcome moveTo(const std::filesystem::path& file, const std::filesystem::path& target) {
    if (renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return Outcome::kept;
    if (errno == EEXIST) return Outcome::nameTaken;
    if (errno != EINVAL && errno != ENOSYS) fail(errno, "cannot move " + file.string() + " aside");
    struct stat info {};
    if (lstat(target.c_str(), &info) == 0) return Outcome::nameTaken;
    if (std::rename(file.c_str(), target.c_str()) != 0) fail(errno, "cannot move " + file.string() + " aside");
    return Outcome::kept;
}

bool nameIsTaken(const std::filesystem::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::filesystem::path nextUnreadableFileName(const std::filesystem::path& file) {
    return unreadableFileName(file, latestUnreadableFileNumber(file) + 1);
}

std::optional<int> unreadableFileNumber(const std::string& fileName, const std::string& entryName) {
    const std::string kept = fileName + ".unreadable";
    if (entryName.compare(0, kept.size(), kept) != 0) return std::nullopt;
    const std::string rest = entryName.substr(kept.size());
    if (rest.empty()) return 1;
    if (rest.size() < 2 || rest.size() > 4 || rest[0] != '-' || rest[1] == '0') return std::nullopt;
    int n = 0;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
        n = n * 10 + (rest[i] - '0');
    }
    return n >= 2 && n <= kMaxNumber ? std::optional<int>(n) : std::nullopt;
}

int latestUnreadableFileNumber(const std::string& fileName, const std::vector<std::string>& entryNames) {
    int latest = 0;
    for (const std::string& entry : entryNames) latest = std::max(latest, unreadableFileNumber(fileName, entry).value_or(0));
    return latest;
}

int latestUnreadableFileNumber(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    std::error_code error;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    if (!error) return latestUnreadableFileNumber(file.filename().string(), names);
    // A folder that may be entered but not listed: each kept name is asked for.
    int latest = 0;
    for (int n = 1; n <= kMaxNumber; ++n) {
        if (nameIsTaken(unreadableFileName(file, n))) latest = n;
    }
    return latest;
}

std::filesystem::path unreadableFileName(const std::filesystem::path& file, int n) {
    std::string name = file.filename().string() + ".unreadable";
    if (n > 1) name += "-" + std::to_string(n);
    return file.parent_path() / name;
}

std::optional<std::filesystem::path> keepUnreadableFileAside(const std::filesystem::path& file) {
    struct stat info {};
    if (lstat(file.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::nullopt;
        fail(errno, "cannot look at " + file.string());
    }
    const bool move = !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode);
    // Past the latest copy kept, so that the highest number is always the latest; a name
    // taken meanwhile (another writer keeping the same file) moves on to the next.
    for (int n = latestUnreadableFileNumber(file) + 1; n <= kMaxNumber; ++n) {
        const std::filesystem::path target = unreadableFileName(file, n);
        if ((move ? moveTo(file, target) : keepAs(file, target)) == Outcome::kept) {
            (void)FileOperations::system().flushFolder(folderOf(file));
            return target;
        }
    }
    fail(EEXIST, "no free name to keep " + file.string() + " aside");
}

}  // namespace tandro
