/*
 * Declares a logits filter whose token list is fixed at construction and kept in two forms, plain
 * ids and logits positions.
 */
#pragma once

#include <vector>

#include "engine/decoding/logits_filtering.h"

namespace murmelo {

// Forbids a fixed list of tokens at every step.
class SuppressTokensFilter : public LogitsFiltering {
public:
    explicit SuppressTokensFilter(std::vector<int> suppressTokens);

    MLMultiArray applyFilter(MLMultiArray logits, const std::vector<int>& tokens) const override;

    const std::vector<int>& suppressTokens() const { return suppressTokens_; }
    const std::vector<std::vector<int>>& suppressTokenIndexes() const { return suppressTokenIndexes_; }

private:
    std::vector<int> suppressTokens_;
    // One {0, 0, id} entry per token, in the order of suppressTokens_.
    std::vector<std::vector<int>> suppressTokenIndexes_;
};

}  // namespace murmelo
