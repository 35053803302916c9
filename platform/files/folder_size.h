#pragma once

#include <cstdint>
#include <filesystem>

namespace tandro {

// The bytes of the regular files under `folder`, in every sub-folder; symbolic
// links are not followed (a link to elsewhere counts nothing) and entries that
// cannot be read are skipped. 0 for a missing folder. Reads the disk: call it
// off the main thread.
std::uint64_t folderSize(const std::filesystem::path& folder);

}  // namespace tandro
