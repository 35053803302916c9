#pragma once

#include <cstdint>
#include <string>

namespace murmelo {

// An audio input device as the engine lists it: the system's device id and its name.
struct AudioDevice {
    std::uint32_t id = 0;
    std::string name;

    friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
    friend auto operator<=>(const AudioDevice&, const AudioDevice&) = default;
};

}  // namespace murmelo
