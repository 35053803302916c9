#include "platform/files/atomic_file.h"

#include "platform/files/file_operations.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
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

// Flushes the folder's entries, so that a rename in it is on disk. A folder
// that cannot be flushed is no reason to fail: the content itself was flushed
// already, and the rename is done.
void syncFolder(const std::filesystem::path& folder) {
    (void)FileOperations::system().flushFolder(folder);
}

constexpr std::string_view kTempSuffix = ".XXXXXX";

// mkstemp's random part: six ASCII letters or digits.
bool isRandomPart(std::string_view text) {
    return text.size() == kTempSuffix.size() - 1 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

// Whether `entry` is ".<name>.XXXXXX" for one of `names`.
bool isTempNameOf(std::string_view entry, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        const std::size_t prefix = name.size() + 2;  // the dots before and after the name
        if (entry.size() == prefix + kTempSuffix.size() - 1 && entry.front() == '.' &&
            entry.substr(1, name.size()) == name && entry[prefix - 1] == '.' && isRandomPart(entry.substr(prefix))) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool FolderEntries::contains(std::string_view name) const {
    return std::find(names.begin(), names.end(), name) != names.end();
}

namespace {

// Lists `folder` once and removes its leftovers; collects the other entries'
// names when `collect` is true.
std::optional<FolderEntries> sweepFolder(const std::filesystem::path& folder,
                                         std::initializer_list<std::string_view> names, std::chrono::seconds minimumAge,
                                         std::filesystem::file_time_type now, bool collect) {
    const std::string name = folder.empty() ? std::string(".") : folder.string();
    DIR* listing = opendir(name.c_str());
    if (listing == nullptr) return std::nullopt;
    const int folderFd = dirfd(listing);
    FolderEntries entries;
    while (const dirent* entry = readdir(listing)) {
        const std::string_view entryName = entry->d_name;
        if (isTempNameOf(entryName, names)) {
            struct stat info {};
            if (fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
                info.st_uid == geteuid()) {
                std::error_code error;
                const auto modified = std::filesystem::last_write_time(folder / entry->d_name, error);
                if (!error && now - modified >= minimumAge && unlinkat(folderFd, entry->d_name, 0) == 0) {
                    ++entries.removedLeftovers;
                    continue;
                }
            }
        }
        if (!collect || entryName == "." || entryName == "..") continue;
        // A link, or an entry of a file system that does not tell the type,
        // counts only when what it names is there.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat target {};
            if (fstatat(folderFd, entry->d_name, &target, 0) != 0) {
                struct stat link {};
                if (fstatat(folderFd, entry->d_name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
                    entries.danglingLinks.emplace_back(entryName);
                }
                continue;
            }
        }
        entries.names.emplace_back(entryName);
    }
    closedir(listing);
    return entries;
}

}  // namespace

std::optional<FolderEntries> listFolderRemovingLeftovers(const std::filesystem::path& folder,
                                                         std::initializer_list<std::string_view> names,
                                                         std::chrono::seconds minimumAge,
                                                         std::filesystem::file_time_type now) {
    return sweepFolder(folder, names, minimumAge, now, true);
}

std::size_t removeAtomicWriteLeftovers(const std::filesystem::path& folder,
                                       std::initializer_list<std::string_view> names, std::chrono::seconds minimumAge,
                                       std::filesystem::file_time_type now) {
    const std::optional<FolderEntries> entries = sweepFolder(folder, names, minimumAge, now, false);
    return entries ? entries->removedLeftovers : 0;
}

void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes) {
    removeAtomicWriteLeftovers(file.parent_path(), {file.filename().string()});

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
