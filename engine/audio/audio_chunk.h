#pragma once

#include <cstdint>
#include <vector>

namespace murmelo {

// A piece of a longer recording: where its first sample lies in the recording, and its samples.
struct AudioChunk {
    std::int64_t seekOffsetIndex = 0;
    std::vector<float> audioSamples;
};

}  // namespace murmelo
