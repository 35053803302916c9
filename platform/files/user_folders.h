#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

namespace tandro {

// The per-user folders the program keeps its files in. Nothing here ever falls
// back to a fixed place in the shared temporary folder, where other users could
// read the files or put their own there first.

// The user's home folder: $HOME when it is an absolute path, else the one the
// password database gives for this user. Nothing when neither names one.
std::optional<std::filesystem::path> homeFolder();

enum class UserFolderKind {
    config,  // $XDG_CONFIG_HOME, else ~/.config: settings
    cache,   // $XDG_CACHE_HOME, else ~/.cache: what can be fetched again
    data,    // $XDG_DATA_HOME, else ~/.local/share: application data
};

// The user's folder of that kind: the XDG variable when it holds an absolute
// path (relative ones are ignored, as the XDG rules say), else its place in
// the home folder. A user without any home folder gets a folder of that kind
// inside runtimeFolder(): private, though gone at the next boot. Nothing when
// even that cannot be had. The folder is not created.
std::optional<std::filesystem::path> userFolder(UserFolderKind kind);

// The user's folder for sockets and other files that live as long as the
// session: $XDG_RUNTIME_DIR when it holds an absolute path, else a folder
// "tandro-<uid>" in the system's temporary folder, created 0700 when missing.
// That one is used only when it is a real folder (not a link) of this user
// that nobody else may change (it is made private when others may read it);
// when another user made it first, this process gets a private folder of a
// random name instead. Nothing when the temporary folder cannot be used.
std::optional<std::filesystem::path> runtimeFolder();

// Creates `folder` and every missing folder above it with mode 0700 (narrowed
// further by the umask), so that nobody else can read what goes inside.
// Folders that exist keep their mode. Answers the error when a folder could not
// be made (an existing folder is no error).
std::error_code createPrivateFolders(const std::filesystem::path& folder);

}  // namespace tandro
