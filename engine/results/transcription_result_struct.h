#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/json_coding.h"
#include "engine/results/transcription_segment.h"
#include "engine/results/transcription_timings.h"

namespace murmelo {

// A transcription result as a plain value, without locks. Its JSON form leaves out
// "seekTime" when absent.
struct TranscriptionResultStruct {
    std::string text;
    std::vector<TranscriptionSegment> segments;
    std::string language;
    TranscriptionTimings timings;
    std::optional<float> seekTime;

    friend bool operator==(const TranscriptionResultStruct&, const TranscriptionResultStruct&) = default;
};

MURMELO_JSON_CODING(TranscriptionResultStruct)

}  // namespace murmelo
