#pragma once

#include <filesystem>
#include <string_view>

namespace tandro {

// Replaces `file` with `bytes` so that readers see either the old or the new
// content, never a mix: the bytes go to a temporary file in the same folder,
// are flushed to disk, and the temporary file is renamed over `file`.
// The folder must exist. Throws std::system_error on failure; `file` is then
// left as it was.
void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes);

}  // namespace tandro
