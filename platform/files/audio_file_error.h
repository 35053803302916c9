#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace tandro {

// An audio file could not be opened, decoded or read.
class AudioFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // The system's error behind the failure when one is known (the file is missing, the disk
    // cannot be read); empty for a failure of the audio itself.
    virtual std::error_code code() const { return {}; }
};

// An audio file that could not be read for a reason of the system's, which `code` names.
class AudioFileSystemError : public AudioFileError {
public:
    AudioFileSystemError(const std::string& what, std::error_code code) : AudioFileError(what), code_(code) {}
    std::error_code code() const override { return code_; }

private:
    std::error_code code_;
};

}  // namespace tandro
