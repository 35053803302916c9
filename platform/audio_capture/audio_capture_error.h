#pragma once

#include <stdexcept>

namespace murmelo {

// A capture engine could not start (no input device, device busy or gone, refused format).
class AudioCaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace murmelo
