#pragma once

#include <utility>
#include <vector>

#include "engine/decoding/decoding_options.h"

namespace murmelo {

// The (start, end) sample ranges to transcribe: each of the options' `clipTimestamps`
// (seconds) × 16000, rounded half away from zero, becomes a point; an odd count gets the sample
// count as its last end; points pair up first with second, third with fourth. No clip times
// give (0, sampleCount).
std::vector<std::pair<int, int>> seekClips(const DecodingOptions& options, int sampleCount);

}  // namespace murmelo
