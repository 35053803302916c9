#pragma once

#include <set>
#include <vector>

#include "engine/decoding/logits_filtering.h"

namespace murmelo {

// Leaves only language tokens: from `sampleBegin` tokens on, forbids every other id below
// `logitsDim`. The index list covers about the whole vocabulary, so one instance is built and
// kept by the text decoder.
class LanguageLogitsFilter : public LogitsFiltering {
public:
    // Throws std::invalid_argument for a negative `logitsDim`.
    LanguageLogitsFilter(std::set<int> allLanguageTokens, int logitsDim, int sampleBegin);

    MLMultiArray applyFilter(MLMultiArray logits, const std::vector<int>& tokens) const override;

    const std::set<int>& allLanguageTokens() const { return allLanguageTokens_; }
    int logitsDim() const { return logitsDim_; }
    int sampleBegin() const { return sampleBegin_; }
    const std::vector<std::vector<int>>& nonLanguageTokenIndexes() const { return nonLanguageTokenIndexes_; }

private:
    std::set<int> allLanguageTokens_;
    int logitsDim_;
    int sampleBegin_;
    std::vector<std::vector<int>> nonLanguageTokenIndexes_;
};

}  // namespace murmelo
