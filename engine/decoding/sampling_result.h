#pragma once

#include <vector>

namespace murmelo {

// A token sequence after one sampling step: the tokens, one natural-log probability per sampled
// token, and whether the sequence is finished.
struct SamplingResult {
    std::vector<int> tokens;
    std::vector<float> logProbs;
    bool completed = false;

    friend bool operator==(const SamplingResult&, const SamplingResult&) = default;
};

}  // namespace murmelo
