#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/decoding/decoding_cache.h"
#include "engine/decoding/decoding_fallback.h"
#include "engine/results/transcription_timings.h"

namespace murmelo {

// The outcome of decoding one window.
struct DecodingResult {
    std::string language;
    std::map<std::string, float> languageProbs;
    std::vector<int> tokens;
    std::vector<std::map<int, float>> tokenLogProbs;
    std::string text;
    float avgLogProb = 0.0f;
    float noSpeechProb = 0.0f;
    float temperature = 0.0f;
    float compressionRatio = 0.0f;
    std::optional<DecodingCache> cache;
    std::optional<TranscriptionTimings> timings;
    std::optional<DecodingFallback> fallback;

    // Empty texts and lists, zero numbers, nothing optional.
    static DecodingResult emptyResults() { return DecodingResult{}; }
};

}  // namespace murmelo
