#pragma once

#include <QString>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace tandro {

// The whole content of `file`; nothing with `error` set when it cannot be read
// (`std::errc::no_such_file_or_directory` when it does not exist,
// `std::errc::invalid_argument` for a pipe, socket or device, which is never
// waited on).
std::optional<std::string> readWholeFile(const std::filesystem::path& file, std::error_code& error);
// The same, stopping after `maxBytes` + 1 bytes: a longer file gives that
// many, so the caller can tell it from one within the limit.
std::optional<std::string> readWholeFile(const std::filesystem::path& file, std::error_code& error,
                                         std::size_t maxBytes);

// The content of `file` as text; nothing when it cannot be read or is not UTF-8.
std::optional<QString> readUtf8TextFile(const std::filesystem::path& file);

// The content of `file` as UTF-8 text, each malformed sequence shown as the
// replacement character U+FFFD; nothing only when it cannot be read. For
// showing a file whose few damaged bytes must not hide the rest.
std::optional<QString> readUtf8TextFileReplacing(const std::filesystem::path& file);

}  // namespace tandro
