#pragma once

#include <vector>

#include "platform/ml/ml_multi_array.h"

namespace murmelo {

// One rule of the decoding grammar applied to the logits of the next position before a token is
// sampled. Logits are a Float32 array of shape [1, 1, V]; element [0, 0, id] is token id's
// score. A filter forbids tokens by writing negative infinity in place and answers the same
// array. `tokens` is the window's whole sequence so far: the prompt followed by the sampled tokens.
class LogitsFiltering {
public:
    virtual ~LogitsFiltering() = default;
    virtual MLMultiArray applyFilter(MLMultiArray logits, const std::vector<int>& tokens) const = 0;
};

}  // namespace murmelo
