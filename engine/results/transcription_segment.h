#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/json_coding.h"
#include "engine/results/word_timing.h"

namespace murmelo {

// One timed piece of a transcript. `tokenLogProbs` holds, per token, a map from token id to
// log probability. `words` is written to JSON only when present.
struct TranscriptionSegment {
    int id = 0;
    int seek = 0;
    float start = 0.0f;
    float end = 0.0f;
    std::string text;
    std::vector<int> tokens;
    std::vector<std::map<int, float>> tokenLogProbs;
    float temperature = 0.0f;
    float avgLogprob = 0.0f;
    float compressionRatio = 0.0f;
    float noSpeechProb = 0.0f;
    std::optional<std::vector<WordTiming>> words;

    friend bool operator==(const TranscriptionSegment&, const TranscriptionSegment&) = default;
};

MURMELO_JSON_CODING(TranscriptionSegment)

}  // namespace murmelo
