#pragma once

#include <stdexcept>

namespace tandro {

// An audio file could not be opened, decoded or read.
class AudioFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tandro
