#pragma once

#include <cstdint>

namespace murmelo {

// The shape of captured audio: 32-bit float samples at `sampleRate`, `channelCount` channels,
// delivered as one plane per channel (non-interleaved) unless `interleaved` is set.
struct CaptureFormat {
    double sampleRate = 0.0;
    std::uint32_t channelCount = 0;
    bool interleaved = false;

    friend bool operator==(const CaptureFormat&, const CaptureFormat&) = default;
};

}  // namespace murmelo
