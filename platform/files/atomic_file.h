#pragma once

#include <filesystem>
#include <string_view>

namespace tandro {

// Replaces `file` with `bytes` so that readers see either the old or the new
// content, never a mix: the bytes go to a temporary file in the same folder,
// are flushed to disk, the temporary file is renamed over `file` and the folder
// is flushed, so the new name survives a crash too.
//
// The files hold the user's own data (settings with keys, transcripts, notes):
// a new file is readable by its owner only (0600, narrowed further by the
// umask), and a file that exists keeps its mode.
//
// The folder must exist. Throws std::system_error on failure; `file` is then
// left as it was.
void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes);

}  // namespace tandro
