#pragma once

#include <optional>
#include <stop_token>

#include "platform/ml/ml_multi_array.h"

namespace murmelo {

// Turns log-mel features into encoder embeddings.
class AudioEncoding {
public:
    virtual ~AudioEncoding() = default;
    // Embedding width (dimension 1 of the declared output).
    virtual std::optional<int> embedSize() const = 0;
    virtual std::optional<MLMultiArray> encodeFeatures(const MLMultiArray& features, std::stop_token stop = {}) = 0;
};

}  // namespace murmelo
