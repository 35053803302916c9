/*
 * Turns a token list into logits positions once and overwrites those scores with negative infinity
 * on each call.
 */
#include "engine/decoding/suppress_tokens_filter.h"

#include <limits>

namespace murmelo {

SuppressTokensFilter::SuppressTokensFilter(std::vector<int> suppressTokens) : suppressTokens_(std::move(suppressTokens)) {
    // Built from the member, because the parameter has already been moved from.
    suppressTokenIndexes_.reserve(suppressTokens_.size());
    for (int id : suppressTokens_) suppressTokenIndexes_.push_back({0, 0, id});
}

MLMultiArray SuppressTokensFilter::applyFilter(MLMultiArray logits, const std::vector<int>&) const {
    if (!suppressTokenIndexes_.empty()) logits.fill(suppressTokenIndexes_, -std::numeric_limits<float>::infinity());
    return logits;
}

}  // namespace murmelo
