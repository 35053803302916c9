#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tandro {

// What tells a file from another of the same size without reading all of it:
// a 64-bit FNV-1a hash of its size, its first and its last 64 KiB, as 16
// lower-case hex digits. It depends on the bytes alone (not on where the file
// lies or when it was written), so it can be stored and checked after a
// restart or a copy; it is no defence against a file made to match. Nothing
// when the file cannot be read.
std::optional<std::string> fileFingerprint(const std::filesystem::path& file);

}  // namespace tandro
