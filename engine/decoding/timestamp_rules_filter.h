#pragma once

#include <optional>
#include <vector>

#include "engine/decoding/logits_filtering.h"
#include "engine/models/special_tokens.h"

namespace murmelo {

// The timestamp grammar: timestamps come in pairs, never go backwards, and a timestamp must come
// next when the probability mass on timestamps outweighs every single text token.
//
// After a text token the next timestamp must be later than the last one; after a single
// timestamp closing a text run, text is forbidden; after two timestamps in a row no timestamp
// may follow. `<|notimestamps|>` is always forbidden once sampling has begun. Before the first
// sampled token no timestamp beyond `maxInitialTimestampIndex` steps is allowed (when given).
class TimestampRulesFilter : public LogitsFiltering {
public:
    TimestampRulesFilter(SpecialTokens specialTokens, int sampleBegin, std::optional<int> maxInitialTimestampIndex,
                         bool isModelMultilingual);

    MLMultiArray applyFilter(MLMultiArray logits, const std::vector<int>& tokens) const override;

    // Where sampling begins in `tokens`: `sampleBegin` for an English-only model; for a
    // multilingual one the larger of `sampleBegin` and one past a task token among the first
    // three tokens, nothing when there is none (the filter then stays out of the way).
    std::optional<int> effectiveSampleBegin(const std::vector<int>& tokens) const;

    // Whether the summed probability of all timestamp tokens (ids from `timeTokenBegin` on)
    // exceeds the probability of the best single token below it. False (with an error line)
    // when the logits cannot be read.
    static bool timestampProbabilityDominates(const MLMultiArray& logits, int timeTokenBegin);

    const SpecialTokens& specialTokens() const { return specialTokens_; }
    int sampleBegin() const { return sampleBegin_; }
    std::optional<int> maxInitialTimestampIndex() const { return maxInitialTimestampIndex_; }
    bool isModelMultilingual() const { return isModelMultilingual_; }

private:
    SpecialTokens specialTokens_;
    int sampleBegin_;
    std::optional<int> maxInitialTimestampIndex_;
    bool isModelMultilingual_;
};

}  // namespace murmelo
