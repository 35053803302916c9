/*
 * Sums file sizes in one recursive walk; an error in the walk itself ends it with the total so
 * far.
 */
#include "platform/files/folder_size.h"

namespace tandro {

namespace fs = std::filesystem;

std::uint64_t folderSize(const fs::path& folder) {
    std::error_code error;
    std::uint64_t total = 0;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code entryError;
        // is_regular_file follows links, so a link to a file passes it and needs the second test.
        if (!it->is_regular_file(entryError) || it->is_symlink(entryError)) continue;
        const std::uintmax_t size = it->file_size(entryError);
        if (!entryError) total += size;
    }
    return total;
}

}  // namespace tandro
