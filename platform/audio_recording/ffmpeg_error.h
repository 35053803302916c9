#pragma once

#include <string>

namespace tandro {

// FFmpeg's text for an error code of its libraries.
std::string ffmpegErrorText(int code);

}  // namespace tandro
