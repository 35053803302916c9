/*
 * Judges a decoded window by a chain of threshold tests in which the first hit returns, so their
 * order is part of the result.
 */
#include "engine/decoding/decoding_fallback.h"

namespace murmelo {

std::optional<DecodingFallback> DecodingFallback::make(const DecodingOptions& options, bool isFirstTokenLogProbTooLow,
                                                       float noSpeechProb, float compressionRatio, float avgLogProb) {
    if (isFirstTokenLogProbTooLow) return DecodingFallback{true, kFirstTokenReason};
    // Silence ends the chain without asking for another decode, even if a later test would have. A
    // probability equal to the threshold does not fire.
    if (options.noSpeechThreshold && noSpeechProb > *options.noSpeechThreshold) return DecodingFallback{false, "silence"};
    if (options.compressionRatioThreshold && compressionRatio > *options.compressionRatioThreshold) {
        return DecodingFallback{true, "compressionRatioThreshold"};
    }
    if (options.logProbThreshold && avgLogProb < *options.logProbThreshold) return DecodingFallback{true, "logProbThreshold"};
    return std::nullopt;
}

}  // namespace murmelo
