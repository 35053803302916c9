#pragma once

#include <vector>

#include "engine/decoding/logits_filtering.h"
#include "engine/models/special_tokens.h"

namespace murmelo {

// Keeps the first sampled token from being blank: on the step where the sequence holds exactly
// `sampleBegin` tokens, forbids the whitespace token and the end token.
class SuppressBlankFilter : public LogitsFiltering {
public:
    SuppressBlankFilter(SpecialTokens specialTokens, int sampleBegin);

    MLMultiArray applyFilter(MLMultiArray logits, const std::vector<int>& tokens) const override;

    const SpecialTokens& specialTokens() const { return specialTokens_; }
    int sampleBegin() const { return sampleBegin_; }

private:
    SpecialTokens specialTokens_;
    int sampleBegin_;
    std::vector<std::vector<int>> suppressTokenIndexes_;
};

}  // namespace murmelo
