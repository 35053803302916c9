/*
 * Predicts how large converted weights will be from the start of a safetensors file: headerLength
 * tells how much JSON follows the first eight bytes, and convertedBytes sums the tensors that JSON
 * lists.
 */
#include "platform/model_repository/converted_size_estimate.h"

#include "platform/ml/safetensors_header.h"

namespace tandro {

using murmelo::SafetensorsHeader;

std::optional<std::uint64_t> ConvertedSizeEstimate::headerLength(std::string_view firstBytes) {
    if (firstBytes.size() < 8) return std::nullopt;
    std::uint64_t length = 0;
    // Goes from the last byte down because the length is little-endian: bytes 10 01 followed by
    // six zeros give 0x0110, or 272.
    for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(firstBytes[static_cast<std::size_t>(i)]);
    if (length < 2 || length > kMaxHeaderBytes) return std::nullopt;
    return length;
}

std::optional<std::uint64_t> ConvertedSizeEstimate::convertedBytes(std::string_view headerJson) {
    // Summed as the entries are read: nothing of the header is kept.
    std::uint64_t total = 0;
    const auto add = [&](const std::string&, const SafetensorsHeader::Entry& entry, std::string& refusal) {
        refusal = "a tensor's shape cannot be read";
        if (!entry.shape) return false;
        // Starting at 1 makes a scalar, whose shape is empty, count as one element.
        std::uint64_t elements = 1;
        for (const std::int64_t size : *entry.shape) {
            if (size < 0) return false;
            if (__builtin_mul_overflow(elements, static_cast<std::uint64_t>(size), &elements)) return false;
        }
        // A 3 by 4 matrix adds 12 * 2 = 24 bytes, a vector of 4 adds 16.
        const std::uint64_t width = entry.shape->size() >= 2 ? 2 : 4;
        std::uint64_t bytes = 0;
        if (__builtin_mul_overflow(elements, width, &bytes) || __builtin_add_overflow(total, bytes, &total)) return false;
        return true;
    };
    try {
        SafetensorsHeader::read(headerJson, add);
    } catch (const SafetensorsHeader::HeaderError&) {
        return std::nullopt;
    }
    return total;
}

}  // namespace tandro
