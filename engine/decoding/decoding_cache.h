#pragma once

#include <optional>

#include "platform/ml/ml_multi_array.h"

namespace murmelo {

// The decoder's caches at the end of a window, kept with its result.
struct DecodingCache {
    std::optional<MLMultiArray> keyCache;
    std::optional<MLMultiArray> valueCache;
    std::optional<MLMultiArray> alignmentWeights;
};

}  // namespace murmelo
