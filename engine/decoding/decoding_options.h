#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/audio/chunking_strategy.h"
#include "engine/decoding/decoding_task.h"

namespace murmelo {

// The decoding parameters of one transcription.
//
// Built from `Arguments`, whose omitted members take the defaults below; there
// `detectLanguage` absent means "the opposite of usePrefillPrompt", `supressTokens` absent
// means none and `concurrentWorkerCount` absent means 16:
//     DecodingOptions options({.usePrefillPrompt = false, .wordTimestamps = true});
struct DecodingOptions {
    struct Arguments {
        bool verbose = false;
        DecodingTask task = DecodingTask::transcribe;
        std::optional<std::string> language{};
        float temperature = 0.0f;
        float temperatureIncrementOnFallback = 0.2f;
        int temperatureFallbackCount = 5;
        int sampleLength = 224;
        int topK = 5;
        bool usePrefillPrompt = true;
        bool usePrefillCache = true;
        std::optional<bool> detectLanguage{};
        bool skipSpecialTokens = false;
        bool withoutTimestamps = false;
        bool wordTimestamps = false;
        std::optional<float> maxInitialTimestamp{};
        std::optional<int> maxWindowSeek{};
        std::vector<float> clipTimestamps{};
        float windowClipTime = 1.0f;
        std::optional<std::vector<int>> promptTokens{};
        std::optional<std::vector<int>> prefixTokens{};
        bool suppressBlank = false;
        std::optional<std::vector<int>> supressTokens{};
        std::optional<float> compressionRatioThreshold = 2.4f;
        std::optional<float> logProbThreshold = -1.0f;
        std::optional<float> firstTokenLogProbThreshold = -1.5f;
        std::optional<float> noSpeechThreshold = 0.6f;
        std::optional<int> concurrentWorkerCount{};
        std::optional<ChunkingStrategy> chunkingStrategy{};
    };

    DecodingOptions() : DecodingOptions(Arguments{}) {}
    explicit DecodingOptions(const Arguments& arguments);

    bool verbose;
    DecodingTask task;
    std::optional<std::string> language;
    float temperature;
    float temperatureIncrementOnFallback;
    int temperatureFallbackCount;
    int sampleLength;
    int topK;
    bool usePrefillPrompt;
    bool usePrefillCache;
    bool detectLanguage;
    bool skipSpecialTokens;
    bool withoutTimestamps;
    bool wordTimestamps;
    std::optional<float> maxInitialTimestamp;
    std::optional<int> maxWindowSeek;
    std::vector<float> clipTimestamps;
    float windowClipTime;
    std::optional<std::vector<int>> promptTokens;
    std::optional<std::vector<int>> prefixTokens;
    bool suppressBlank;
    // Token ids never sampled. The name (one "p") is also the JSON key.
    std::vector<int> supressTokens;
    std::optional<float> compressionRatioThreshold;
    std::optional<float> logProbThreshold;
    std::optional<float> firstTokenLogProbThreshold;
    std::optional<float> noSpeechThreshold;
    int concurrentWorkerCount;
    std::optional<ChunkingStrategy> chunkingStrategy;

    friend bool operator==(const DecodingOptions&, const DecodingOptions&) = default;
};

// JSON form: the field names as keys, in field order; absent optional fields are left out.
// Reading requires every non-optional key ("detectLanguage", "supressTokens" and
// "concurrentWorkerCount" included) and throws nlohmann::json::exception otherwise.
MURMELO_JSON_CODING(DecodingOptions)

}  // namespace murmelo
