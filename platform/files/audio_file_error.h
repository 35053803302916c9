#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace tandro {

// An audio file could not be opened, decoded or read. `code` is the system's
// error when one is known (the file is missing, the disk cannot be read).
class AudioFileError : public std::runtime_error {
public:
    explicit AudioFileError(const std::string& what, std::error_code code = {})
        : std::runtime_error(what), code_(code) {}
    const std::error_code& code() const { return code_; }

private:
    std::error_code code_;
};

}  // namespace tandro
