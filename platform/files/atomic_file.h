#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// The temporary file is ".<name>.XXXXXX" (six random letters or digits). Before
// it is made, such files that an earlier write of the same file left behind
// when its process was killed are removed (removeAtomicWriteLeftovers).
//
// The folder must exist. Throws std::system_error on failure; `file` is then
// left as it was.
void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes);

// A write in progress keeps touching its temporary file and renames it within
// moments; one left untouched this long belongs to a writer that died.
inline constexpr std::chrono::minutes kAtomicWriteLeftoverAge{5};

// Removes from `folder` the temporary files that interrupted atomic writes of
// the files `names` left behind: entries named exactly as writeFileAtomically
// names them, regular files (not links) of this user, last modified at least
// `minimumAge` before `now`. Younger ones may belong to a writer still at work
// (another thread or process) and stay. Never fails; answers how many it removed.
std::size_t removeAtomicWriteLeftovers(
    const std::filesystem::path& folder, std::initializer_list<std::string_view> names,
    std::chrono::seconds minimumAge = kAtomicWriteLeftoverAge,
    std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

// The entries of a folder, from the same single listing that removed its
// leftovers.
struct FolderEntries {
    // The entries that exist (a link only when its target does), in listing
    // order, apart from the leftovers removed.
    std::vector<std::string> names;
    // The links whose target is missing, in listing order: not counted as
    // there, but still entries of the folder (a file kept aside may be one).
    std::vector<std::string> danglingLinks;
    std::size_t removedLeftovers = 0;

    bool contains(std::string_view name) const;
};

// Lists `folder` once, removing the leftovers as removeAtomicWriteLeftovers
// does: what a caller needs that would otherwise list the folder and then ask
// for each of its files. Nothing when the folder cannot be listed.
std::optional<FolderEntries> listFolderRemovingLeftovers(
    const std::filesystem::path& folder, std::initializer_list<std::string_view> names,
    std::chrono::seconds minimumAge = kAtomicWriteLeftoverAge,
    std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

}  // namespace tandro
