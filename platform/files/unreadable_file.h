#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tandro {

// Keeps `file`, whose content the program could not read, beside it under a
// new name: "<name>.unreadable", then "<name>.unreadable-2", ..., each one
// numbered past the highest kept copy there is (up to 100), so an earlier kept
// file is never replaced and the highest number is always the latest copy. Call it before anything new is written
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

// The name keepUnreadableFileAside would give `file` now: the one numbered past
// the latest kept copy.
std::filesystem::path nextUnreadableFileName(const std::filesystem::path& file);

// Which kept copy of the file named `fileName` the folder entry `entryName`
// is (1 for "<fileName>.unreadable", n for "<fileName>.unreadable-n", n up to
// 100), or nothing when it is none.
std::optional<int> unreadableFileNumber(const std::string& fileName, const std::string& entryName);

// The number of the latest kept copy of the file named `fileName` among a
// folder's entries `entryNames`: the highest there is; 0 when there is none.
int latestUnreadableFileNumber(const std::string& fileName, const std::vector<std::string>& entryNames);
// The same for `file` in its folder, which is listed, or, when it may be
// entered but not listed, asked for each kept name.
int latestUnreadableFileNumber(const std::filesystem::path& file);

}  // namespace tandro
