#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/ml/safetensors_header.h"

namespace tandro {

// What converting a checkpoint will write, told from its weight files' headers before they are
// downloaded: the converted folder stores matrices (rank 2 and up) as F16 and vectors as F32,
// whatever the checkpoint stores, so the estimate follows the tensors' shapes, not the dtype a
// config.json claims.
class ConvertedSizeEstimate {
public:
    // A safetensors file begins with the length of its JSON header (8 bytes, little-endian);
    // headers longer than the weights reader's cap are not believed (nor fetched).
    static constexpr std::uint64_t kMaxHeaderBytes = murmelo::SafetensorsHeader::kMaxBytes;

    // The header length of a safetensors file from its first 8 bytes; nothing when there are
    // fewer or the length is not believable.
    static std::optional<std::uint64_t> headerLength(std::string_view firstBytes);
    // The bytes the listed tensors take once converted; nothing when the header cannot be read
    // (longer than kMaxHeaderBytes, nested too deeply, not JSON, a shape that is not a list of
    // sizes, a count that overflows). Reads the header as the weights reader does, keeping none
    // of it.
    static std::optional<std::uint64_t> convertedBytes(std::string_view headerJson);
};

}  // namespace tandro
