#pragma once

#include <filesystem>
#include <string>

namespace tandro {

// The SHA-256 of a file's content as 64 lowercase hex digits. Throws std::runtime_error when the
// file cannot be read.
std::string sha256OfFile(const std::filesystem::path& file);

}  // namespace tandro
