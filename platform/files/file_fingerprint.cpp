/*
 * Hashes a file's length, then its first and last part, into one running FNV-1a state, so the work
 * stays bounded however large the file is. The size is taken before the file is opened and decides
 * where both parts lie. A file that shrinks in between makes a read fall short, which gives
 * nothing rather than a hash of partial data.
 */
#include "platform/files/file_fingerprint.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace tandro {
namespace {

constexpr std::uintmax_t kPartBytes = 64 * 1024;

struct Fnv1a {
    std::uint64_t value = 0xcbf29ce484222325ULL;
    void add(const char* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            // Without the cast a byte above 0x7f would sign-extend where char is signed and change
            // the upper bits too.
            value ^= static_cast<unsigned char>(bytes[i]);
            value *= 0x100000001b3ULL;
        }
    }
};

// Adds `count` bytes of `stream` from `offset`; false when they cannot all be read.
bool addPart(Fnv1a& hash, std::ifstream& stream, std::uintmax_t offset, std::uintmax_t count) {
    std::vector<char> bytes(static_cast<std::size_t>(count));
    stream.seekg(static_cast<std::streamoff>(offset));
    if (!stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return false;
    hash.add(bytes.data(), bytes.size());
    return true;
}

}  // namespace

std::optional<std::string> fileFingerprint(const std::filesystem::path& file) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error) return std::nullopt;
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;

    Fnv1a hash;
    // Low byte first, by shifting, so the hash does not depend on the machine's byte order.
    for (int shift = 0; shift < 64; shift += 8) {
        const char byte = static_cast<char>((static_cast<std::uint64_t>(size) >> shift) & 0xff);
        hash.add(&byte, 1);
    }
    // The head and the tail, each byte once when they meet.
    const std::uintmax_t head = std::min(size, kPartBytes);
    // For 100 KiB the tail starts at max(64, 36) = 64 KiB and has 36 KiB; for 200 KiB it starts at
    // 136 KiB. Up to 64 KiB the tail is empty.
    const std::uintmax_t tailStart = std::max(head, size > kPartBytes ? size - kPartBytes : 0);
    if (!addPart(hash, stream, 0, head) || !addPart(hash, stream, tailStart, size - tailStart)) return std::nullopt;

    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash.value));
    return std::string(text);
}

}  // namespace tandro
