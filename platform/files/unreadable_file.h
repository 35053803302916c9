#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tandro {

// Keeps `file`, whose content the program could not read, beside it under a
// name not yet taken: "<name>.unreadable", then "<name>.unreadable-2", ... so an
// earlier kept file is never replaced. Call it before anything new is written
// to `file`: the kept file holds the original bytes for the user to recover by
// hand, also after `file` itself was replaced.
//
// A regular file (or a link) stays where it is and gets the kept name as a
// second name (or a copy). Anything else found under the name (a folder, a
// pipe, a socket) is moved to the kept name, so the name is free for the file
// that takes its place.
//
// Answers the kept file's path, or nothing when `file` does not exist (there is
// nothing to lose). Throws std::system_error when the file cannot be kept; the
// caller must then leave `file` alone.
std::optional<std::filesystem::path> keepUnreadableFileAside(const std::filesystem::path& file);

// The name the n-th kept copy of `file` gets (n from 1).
std::filesystem::path unreadableFileName(const std::filesystem::path& file, int n);

// The name keepUnreadableFileAside would give `file` now: the first of the
// kept names that nothing in the folder holds.
std::filesystem::path nextUnreadableFileName(const std::filesystem::path& file);

// Which kept copy of the file named `fileName` the folder entry `entryName`
// is (1 for "<fileName>.unreadable", n for "<fileName>.unreadable-n"), or
// nothing when it is none.
std::optional<int> unreadableFileNumber(const std::string& fileName, const std::string& entryName);

}  // namespace tandro
