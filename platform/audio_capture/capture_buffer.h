#pragma once

#include <cstdint>
#include <vector>

#include "platform/audio_capture/capture_format.h"

namespace murmelo {

// One captured buffer as a tap sees it: `frameLength` frames in one float plane per channel.
// The planes belong to the capture engine and are valid only during the tap call.
struct CaptureBuffer {
    CaptureFormat format;
    std::uint32_t frameLength = 0;
    std::vector<const float*> channels;
};

}  // namespace murmelo
