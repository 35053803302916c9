#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/results/transcription_timings.h"

namespace murmelo {

// What the progress callback sees after each decoding step of a window.
struct TranscriptionProgress {
    TranscriptionTimings timings;
    std::string text;
    std::vector<int> tokens;
    std::optional<float> temperature;
    std::optional<float> avgLogprob;
    std::optional<float> compressionRatio;
    int windowId = 0;
};

}  // namespace murmelo
