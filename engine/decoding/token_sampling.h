#pragma once

#include <vector>

#include "engine/decoding/sampling_result.h"
#include "platform/ml/ml_multi_array.h"

namespace murmelo {

// Picks the next token of a window's transcript from the filtered logits of the next position.
class TokenSampling {
public:
    virtual ~TokenSampling() = default;
    // The tokens and log probabilities followed by the chosen token and its log probability.
    virtual SamplingResult update(const std::vector<int>& tokens, const MLMultiArray& logits,
                                  const std::vector<float>& logProbs) = 0;
    // Closes the sequence with the end token (added with log probability 0 when missing).
    virtual SamplingResult finalize(const std::vector<int>& tokens, const std::vector<float>& logProbs) = 0;
};

}  // namespace murmelo
