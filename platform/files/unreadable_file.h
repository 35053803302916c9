#pragma once

#include <filesystem>
#include <optional>

namespace tandro {

// Keeps `file`, whose content the program could not read, beside it under a
// name not yet taken: "<name>.unreadable", then "<name>.unreadable-2", ... so an
// earlier kept file is never replaced. Call it before anything new is written
// to `file`: the kept file holds the original bytes for the user to recover by
// hand, also after `file` itself was replaced.
//
// Answers the kept file's path, or nothing when `file` does not exist (there is
// nothing to lose). Throws std::system_error when the file cannot be kept; the
// caller must then leave `file` alone.
std::optional<std::filesystem::path> keepUnreadableFileAside(const std::filesystem::path& file);

// The name the n-th kept copy of `file` gets (n from 1).
std::filesystem::path unreadableFileName(const std::filesystem::path& file, int n);

}  // namespace tandro
