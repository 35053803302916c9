#pragma once

#include <optional>
#include <string>

#include "engine/decoding/decoding_options.h"

namespace murmelo {

// The quality verdict on a decoded window: whether to decode it again at a higher temperature
// and which test decided ("firstTokenLogProbThreshold", "silence",
// "compressionRatioThreshold" or "logProbThreshold").
struct DecodingFallback {
    // The reason of a first sampled token below `firstTokenLogProbThreshold`: the decoding stopped
    // before that token, so such a result holds no words.
    static constexpr const char* kFirstTokenReason = "firstTokenLogProbThreshold";

    bool needsFallback = false;
    std::string fallbackReason;

    // Runs the tests in that order; the first that fires decides. Nothing when none fires. An
    // unset threshold skips its test, and NaN values never fire.
    static std::optional<DecodingFallback> make(const DecodingOptions& options, bool isFirstTokenLogProbTooLow,
                                                float noSpeechProb, float compressionRatio, float avgLogProb);

    friend bool operator==(const DecodingFallback&, const DecodingFallback&) = default;
};

}  // namespace murmelo
