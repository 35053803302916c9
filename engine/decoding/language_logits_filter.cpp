/*
 * Blocks non-language tokens by filling a list of positions, built once in the constructor, with
 * negative infinity.
 */
#include "engine/decoding/language_logits_filter.h"

#include <limits>
#include <stdexcept>

namespace murmelo {

LanguageLogitsFilter::LanguageLogitsFilter(std::set<int> allLanguageTokens, int logitsDim, int sampleBegin)
    : allLanguageTokens_(std::move(allLanguageTokens)), logitsDim_(logitsDim), sampleBegin_(sampleBegin) {
    // Checked before the reserve, where a negative value would convert to a huge size.
    if (logitsDim < 0) throw std::invalid_argument("LanguageLogitsFilter needs a non-negative logits dimension");
    nonLanguageTokenIndexes_.reserve(static_cast<std::size_t>(logitsDim));
    for (int id = 0; id < logitsDim; ++id) {
        // Three indexes per entry, matching the [1, 1, V] shape of the logits.
        if (!allLanguageTokens_.count(id)) nonLanguageTokenIndexes_.push_back({0, 0, id});
    }
}

MLMultiArray LanguageLogitsFilter::applyFilter(MLMultiArray logits, const std::vector<int>& tokens) const {
    if (static_cast<int>(tokens.size()) >= sampleBegin_) {
        logits.fill(nonLanguageTokenIndexes_, -std::numeric_limits<float>::infinity());
    }
    return logits;
}

}  // namespace murmelo
