#pragma once

#include <cstddef>

namespace murmelo {

// The energy measure of one captured buffer: `rel` relative energy 0...1 against the recent
// noise floor, `avg` root-mean-square, `max` and `min` the largest and smallest sample
// magnitudes. `sampleCount` is the buffer's length at 16 kHz, so that a record's duration is
// known whatever size the capture delivered; `suppressed` marks a buffer replaced by silence.
struct AudioEnergyRecord {
    float rel = 0.0f;
    float avg = 0.0f;
    float max = 0.0f;
    float min = 0.0f;
    std::size_t sampleCount = 0;
    bool suppressed = false;

    double seconds() const { return static_cast<double>(sampleCount) / 16000.0; }
};

}  // namespace murmelo
