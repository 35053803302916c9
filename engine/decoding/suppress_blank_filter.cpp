/*
 * Keeps the logits positions of two tokens, worked out at construction, and overwrites them with
 * negative infinity when the token count matches.
 */
#include "engine/decoding/suppress_blank_filter.h"

#include <limits>

namespace murmelo {

SuppressBlankFilter::SuppressBlankFilter(SpecialTokens specialTokens, int sampleBegin)
    : specialTokens_(specialTokens),
      sampleBegin_(sampleBegin),
      suppressTokenIndexes_{{0, 0, specialTokens.whitespaceToken}, {0, 0, specialTokens.endToken}} {}

MLMultiArray SuppressBlankFilter::applyFilter(MLMultiArray logits, const std::vector<int>& tokens) const {
    // An exact match: shorter and longer sequences pass through with their logits unchanged.
    if (static_cast<int>(tokens.size()) == sampleBegin_) {
        logits.fill(suppressTokenIndexes_, -std::numeric_limits<float>::infinity());
    }
    return logits;
}

}  // namespace murmelo
