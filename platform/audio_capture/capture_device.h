#pragma once

#include <cstdint>
#include <string>

namespace murmelo {

// One audio device of the system as the device registry lists it. Output-only devices have
// no input channels.
struct CaptureDevice {
    std::uint32_t id = 0;
    std::string name;
    std::uint32_t inputChannels = 0;

    friend bool operator==(const CaptureDevice&, const CaptureDevice&) = default;
};

}  // namespace murmelo
