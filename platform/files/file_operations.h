#pragma once

#include <filesystem>
#include <system_error>

namespace tandro {

// The file system calls whose order decides what survives a power cut: a
// file's content and a folder's names reach the disk only when flushed, so a
// file made from others must be flushed, and its name with it, before the
// files it was made from are removed. The program uses `system()`; a test puts
// its own in its place to see the order of the calls.
//
// Every call answers the system's error, empty when it succeeded.
class FileOperations {
public:
    virtual ~FileOperations() = default;

    // The calls of this system.
    static FileOperations& system();

    // Flushes `file`'s content and size to disk (fsync).
    virtual std::error_code flushFile(const std::filesystem::path& file);
    // Flushes `folder`'s entries to disk (fsync of the folder), so names made,
    // changed or removed in it survive a power cut. A file system that cannot
    // flush folders (some network and FUSE ones) counts as flushed.
    virtual std::error_code flushFolder(const std::filesystem::path& folder);
    // Gives `file` the second name `name`; never replaces anything there.
    virtual std::error_code link(const std::filesystem::path& file, const std::filesystem::path& name);
    // Renames `from` to `to`, replacing what `to` names.
    virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to);
    // Removes the name `file` (a file, a link or an empty folder).
    virtual std::error_code remove(const std::filesystem::path& file);

    // Flushes `file`, then the folder holding it: both its content and its name are on disk.
    std::error_code flushFileAndFolder(const std::filesystem::path& file);
};

// The folder holding `file`, "." for a bare name.
std::filesystem::path folderOf(const std::filesystem::path& file);

}  // namespace tandro
