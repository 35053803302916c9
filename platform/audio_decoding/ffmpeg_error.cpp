#include "platform/audio_decoding/ffmpeg_error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace tandro {

std::string ffmpegErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::error_code ffmpegSystemError(int code) {
    // AVERROR(e) is -e for every errno value; the libraries' own codes are
    // tags far outside that range.
    constexpr int kLargestErrno = 4095;
    if (code >= 0 || code < -kLargestErrno) return {};
    return {-code, std::generic_category()};
}

}  // namespace tandro
