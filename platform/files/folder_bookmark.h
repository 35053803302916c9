#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace tandro {

// A lasting reference to a folder the user chose, kept as bytes (for example in
// the user defaults). It records the folder's absolute path together with the
// device and inode it had when the bookmark was made, so that a later
// resolution can tell whether the path still names that same folder or a
// different one that took its place (a "stale" bookmark).
class FolderBookmark {
public:
    // What resolving a bookmark found.
    struct Resolution {
        std::filesystem::path folder;
        // The path names a folder, but not the one bookmarked (it was replaced,
        // or its volume was mounted anew). Make a fresh bookmark of `folder`.
        bool stale = false;
    };

    // A bookmark of `folder`, which must be an existing directory. The path is
    // made absolute and normalised. Nothing when the folder cannot be examined.
    static std::optional<FolderBookmark> create(const std::filesystem::path& folder);

    // Reads the bytes of `data()`; nothing for bytes that are no bookmark.
    static std::optional<FolderBookmark> fromData(const std::vector<std::uint8_t>& bytes);

    std::vector<std::uint8_t> data() const;

    // Looks the bookmarked path up again. Nothing when it no longer names a
    // directory (deleted, or its volume is absent).
    std::optional<Resolution> resolve() const;

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t device() const { return device_; }
    std::uint64_t inode() const { return inode_; }

private:
    FolderBookmark(std::filesystem::path path, std::uint64_t device, std::uint64_t inode);

    std::filesystem::path path_;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
};

}  // namespace tandro
