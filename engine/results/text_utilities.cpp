/*
 * Scores how repetitive a decoding is by compressing it with zlib in memory. Both overloads reduce
 * their input to raw bytes and leave the division to ratioOf.
 */
#include "engine/results/text_utilities.h"

#include <zlib.h>

#include <cstdint>
#include <limits>

#include "engine/support/logging.h"

namespace murmelo::TextUtilities {

namespace {

float ratioOf(const unsigned char* bytes, std::size_t size) {
    // compressBound gives the worst-case size, so the buffer cannot be too small; compress2 then
    // overwrites compressedSize with the actual length. Empty input still yields a few bytes and
    // scores 0.
    uLongf compressedSize = compressBound(static_cast<uLong>(size));
    std::vector<unsigned char> compressed(compressedSize);
    const int status = compress2(compressed.data(), &compressedSize, bytes, static_cast<uLong>(size), Z_DEFAULT_COMPRESSION);
    if (status != Z_OK || compressedSize == 0) {
        Logging::debug("Compression error: " + std::string(zError(status)));
        return std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(size) / static_cast<float>(compressedSize);
}

}  // namespace

float compressionRatio(const std::vector<int>& tokens) {
    std::vector<unsigned char> bytes;
    bytes.reserve(tokens.size() * 4);
    for (int token : tokens) {
        const auto value = static_cast<std::uint32_t>(static_cast<std::int32_t>(token));
        // Lowest byte first on any host: 50257 (0xC451) becomes 51 C4 00 00.
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<unsigned char>(value >> shift));
    }
    return ratioOf(bytes.data(), bytes.size());
}

float compressionRatio(const std::string& text) {
    return ratioOf(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace murmelo::TextUtilities
