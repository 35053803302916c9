/*
 * Turns a folder into a path with its device and inode, converts that to and from bytes, and later
 * compares it with what the path then names. Creating and resolving share one stat lookup, so both
 * examine the folder a symbolic link leads to. Reading bytes checks only their form; whether the
 * folder still exists shows when the bookmark is resolved.
 */
#include "platform/files/folder_bookmark.h"

#include <sys/stat.h>

#include <array>
#include <cstring>
#include <string>
#include <system_error>

namespace tandro {

namespace {

// Layout of the bytes: magic "TQFB", one version byte, the device and the inode
// as 64-bit little-endian numbers, then the path's bytes to the end.
constexpr std::array<std::uint8_t, 4> kMagic = {'T', 'Q', 'F', 'B'};
constexpr std::uint8_t kVersion = 1;
// 4 + 1 + 8 + 8 = 21, so the path starts at offset 21.
constexpr std::size_t kHeaderSize = kMagic.size() + 1 + 8 + 8;

void putNumber(std::vector<std::uint8_t>& out, std::uint64_t value) {
    // 0x0102 is written as 02 01 and six zero bytes, whatever the machine's byte order.
    for (int byte = 0; byte < 8; ++byte) out.push_back(static_cast<std::uint8_t>(value >> (8 * byte)));
}

std::uint64_t getNumber(const std::uint8_t* in) {
    std::uint64_t value = 0;
    // Widened before the shift, since a byte promoted to int could not be shifted by up to 56
    // bits.
    for (int byte = 0; byte < 8; ++byte) value |= static_cast<std::uint64_t>(in[byte]) << (8 * byte);
    return value;
}

struct FolderIdentity {
    std::uint64_t device;
    std::uint64_t inode;
};

// The identity of the directory at `folder`, following symbolic links.
std::optional<FolderIdentity> identityOfDirectory(const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return FolderIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace

FolderBookmark::FolderBookmark(std::filesystem::path path, std::uint64_t device, std::uint64_t inode)
    : path_(std::move(path)), device_(device), inode_(inode) {}

std::optional<FolderBookmark> FolderBookmark::create(const std::filesystem::path& folder) {
    if (folder.empty()) return std::nullopt;
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    if (error) return std::nullopt;
    // This works on the text alone and keeps symbolic links in the path. The identity is looked up
    // afterwards, so it belongs to the path that is stored.
    absolute = absolute.lexically_normal();
    // "/some/folder/" normalises to "/some/folder/"; keep the name as the last component.
    if (!absolute.has_filename() && absolute.has_parent_path() && absolute != absolute.root_path()) {
        absolute = absolute.parent_path();
    }
    const auto identity = identityOfDirectory(absolute);
    if (!identity) return std::nullopt;
    return FolderBookmark(absolute, identity->device, identity->inode);
}

std::optional<FolderBookmark> FolderBookmark::fromData(const std::vector<std::uint8_t>& bytes) {
    // At least one path byte must follow the header, which also guarantees that front() below has
    // a character to read.
    if (bytes.size() <= kHeaderSize) return std::nullopt;
    if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) return std::nullopt;
    if (bytes[kMagic.size()] != kVersion) return std::nullopt;
    const std::uint8_t* numbers = bytes.data() + kMagic.size() + 1;
    std::string path(bytes.begin() + kHeaderSize, bytes.end());
    // A zero byte would end the path early in system calls, and a relative path would change its
    // meaning with the current folder.
    if (path.find('\0') != std::string::npos || path.front() != '/') return std::nullopt;
    return FolderBookmark(std::filesystem::path(std::move(path)), getNumber(numbers), getNumber(numbers + 8));
}

std::vector<std::uint8_t> FolderBookmark::data() const {
    std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
    out.push_back(kVersion);
    putNumber(out, device_);
    putNumber(out, inode_);
    const std::string& path = path_.native();
    out.insert(out.end(), path.begin(), path.end());
    return out;
}

std::optional<FolderBookmark::Resolution> FolderBookmark::resolve() const {
    const auto identity = identityOfDirectory(path_);
    if (!identity) return std::nullopt;
    // Both must match, because an inode number is unique only within its device.
    const bool sameFolder = identity->device == device_ && identity->inode == inode_;
    return Resolution{path_, !sameFolder};
}

}  // namespace tandro
