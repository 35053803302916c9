#pragma once

#include <string>
#include <system_error>

namespace tandro {

// FFmpeg's text for an error code of its libraries.
std::string ffmpegErrorText(int code);

// The system's error behind an error code of FFmpeg's libraries (AVERROR(ENOSPC)
// gives ENOSPC); an empty code for the libraries' own errors.
std::error_code ffmpegSystemError(int code);

}  // namespace tandro
