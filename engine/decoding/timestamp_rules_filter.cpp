#include "engine/decoding/timestamp_rules_filter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/support/logging.h"
#include "platform/ml/vector_kernels.h"

namespace murmelo {

namespace {

constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

int vocabularySize(const MLMultiArray& logits) { return static_cast<int>(logits.count()); }

// Forbids ids lower ..< upper, clipped to the vocabulary.
void forbidRange(MLMultiArray& logits, int lower, int upper) {
    lower = std::max(lower, 0);
    upper = std::min(upper, vocabularySize(logits));
    if (lower < upper) logits.fillLastDimension(lower, upper, kNegativeInfinity);
}

}  // namespace

TimestampRulesFilter::TimestampRulesFilter(SpecialTokens specialTokens, int sampleBegin,
                                           std::optional<int> maxInitialTimestampIndex, bool isModelMultilingual)
    : specialTokens_(specialTokens),
      sampleBegin_(sampleBegin),
      maxInitialTimestampIndex_(maxInitialTimestampIndex),
      isModelMultilingual_(isModelMultilingual) {}

std::optional<int> TimestampRulesFilter::effectiveSampleBegin(const std::vector<int>& tokens) const {
    if (!isModelMultilingual_) return sampleBegin_;
    const std::size_t reach = std::min<std::size_t>(tokens.size(), 3);
    for (std::size_t k = 0; k < reach; ++k) {
        if (tokens[k] == specialTokens_.transcribeToken || tokens[k] == specialTokens_.translateToken) {
            return std::max(static_cast<int>(k) + 1, sampleBegin_);
        }
    }
    return std::nullopt;
}

MLMultiArray TimestampRulesFilter::applyFilter(MLMultiArray logits, const std::vector<int>& tokens) const {
    const auto begin = effectiveSampleBegin(tokens);
    if (!begin) return logits;
    const int b = *begin;
    const int n = static_cast<int>(tokens.size());
    if (n < b) return logits;

    const int T = specialTokens_.timeTokenBegin;
    const int V = vocabularySize(logits);
    if (specialTokens_.noTimestampsToken >= 0 && specialTokens_.noTimestampsToken < V) {
        logits.fill({{0, 0, specialTokens_.noTimestampsToken}}, kNegativeInfinity);
    }

    if (n > b) {
        const bool lastIsTimestamp = tokens[n - 1] >= T;
        bool raiseBound = true;
        if (n - b == 1) {
            if (lastIsTimestamp) forbidRange(logits, T, V);
        } else if (lastIsTimestamp) {
            const bool penultimateIsTimestamp = tokens[n - 2] >= T;
            if (penultimateIsTimestamp) {
                forbidRange(logits, T, V);
            } else {
                forbidRange(logits, 0, specialTokens_.endToken);
                raiseBound = false;
            }
        }

        // The timestamp that closes the prompt counts as well: the decoder may have replaced the
        // prompt's <|0.00|> with a later one, and nothing may end before it.
        std::optional<int> lastTimestamp;
        for (int i = std::max(b - 1, 0); i < n; ++i) {
            if (tokens[i] >= T) lastTimestamp = tokens[i];
        }
        if (lastTimestamp) forbidRange(logits, T, *lastTimestamp + (raiseBound ? 1 : 0));
    } else if (maxInitialTimestampIndex_) {
        // The first timestamp of a window may not jump past the initial cap and skip the speech
        // before it.
        forbidRange(logits, T + *maxInitialTimestampIndex_ + 1, V);
    }

    if (timestampProbabilityDominates(logits, T)) forbidRange(logits, 0, T);
    return logits;
}

bool TimestampRulesFilter::timestampProbabilityDominates(const MLMultiArray& logits, int timeTokenBegin) {
    const std::size_t count = logits.count();
    const std::int64_t offset = logits.linearOffset({0, 0, timeTokenBegin});
    if (logits.isEmpty() || count == 0) {
        Logging::error("Cannot create `logprobsInputDescriptor`");
        return false;
    }
    if (offset <= 0 || static_cast<std::size_t>(offset) >= count) {
        Logging::error(offset <= 0 ? "Cannot create `maxTextTokenLogProbInputDescriptor`"
                                   : "Cannot create `logSumExpInputDescriptor`");
        return false;
    }

    std::vector<float> converted;
    const float* values = nullptr;
    if (logits.dataType() == MLMultiArrayDataType::Float32) {
        values = logits.data<float>();
    } else {
        converted = logits.toFloatVector();
        values = converted.data();
    }

    // The timestamps' total log probability against the likeliest text token's.
    // Both are log-softmax values over the whole vocabulary, and its
    // normaliser cancels out of the comparison: the log-sum-exp of the
    // timestamp logits is set against the largest text logit, which touches
    // the vocabulary once instead of taking every token's exponential.
    const auto split = static_cast<std::size_t>(offset);
    float maxTextLogit = kNegativeInfinity;
    for (std::size_t i = 0; i < split; ++i) maxTextLogit = std::max(maxTextLogit, values[i]);
    const float timestampLogSum = kernels::vectorKernels().logSumExp(values + split, count - split);
    // No finite largest logit (all forbidden, or an infinite one): nothing dominates.
    if (!std::isfinite(std::max(maxTextLogit, timestampLogSum))) return false;
    return timestampLogSum > maxTextLogit;
}

}  // namespace murmelo
