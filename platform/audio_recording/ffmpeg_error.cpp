/*
 * Fills a local buffer through av_strerror, which writes a generic text even for unknown codes.
 */
#include "platform/audio_recording/ffmpeg_error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace tandro {

std::string ffmpegErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace tandro
