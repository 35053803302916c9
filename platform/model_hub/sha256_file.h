#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tandro {

// The SHA-256 of a file's content as 64 lowercase hex digits. Throws std::runtime_error when the
// file cannot be read.
std::string sha256OfFile(const std::filesystem::path& file);

// The SHA-256 of bytes held in memory, in the same form.
std::string sha256OfBytes(std::string_view bytes);

// The git blob id of a file: the SHA-1 of "blob <size>" and a NUL byte followed by the content,
// as 40 lowercase hex digits (what the hub lists for files outside its large-file store).
// Throws std::runtime_error when the file cannot be read.
std::string gitBlobIdOfFile(const std::filesystem::path& file);
// The same of bytes held in memory.
std::string gitBlobIdOfBytes(std::string_view bytes);

}  // namespace tandro
