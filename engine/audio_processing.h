#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ml/ml_multi_array.h"

namespace murmelo {

// The engine's audio processor as its users hold it, so that a caller may substitute its own.
class AudioProcessing {
public:
    virtual ~AudioProcessing() = default;
    // `length` samples from `startIndex`, zero-padded at the end; nothing when the start lies
    // outside the samples.
    virtual std::optional<MLMultiArray> padOrTrim(const std::vector<float>& samples, std::int64_t startIndex,
                                                  std::int64_t length) const = 0;
};

}  // namespace murmelo
