/*
 * Captures a file's metadata in one stat call for later comparison.
 */
#include "views/file_stamp.h"

#include <sys/stat.h>

namespace tandro {

FileStamp FileStamp::of(const std::filesystem::path& file) {
    struct stat info {};
    // stat follows symbolic links, so the target is stamped. Two failed calls give equal stamps.
    if (::stat(file.c_str(), &info) != 0) return {};
    FileStamp stamp;
    stamp.exists = true;
    stamp.size = static_cast<std::uintmax_t>(info.st_size);
    stamp.modifiedSeconds = info.st_mtim.tv_sec;
    stamp.modifiedNanoseconds = info.st_mtim.tv_nsec;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    return stamp;
}

}  // namespace tandro
