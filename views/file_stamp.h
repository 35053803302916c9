#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>

namespace tandro {

// What a reader remembers of a file to tell whether it changed since the last
// read: existence, size, modification time and identity (an atomic rewrite
// puts a new file in place). Equal stamps mean the file need not be read again.
struct FileStamp {
    bool exists = false;
    std::uintmax_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    dev_t device = 0;
    ino_t inode = 0;

    // The stamp of `file` now; a file that cannot be examined counts as missing.
    static FileStamp of(const std::filesystem::path& file);

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

}  // namespace tandro
