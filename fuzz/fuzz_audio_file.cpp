// An audio file of any container and codec FFmpeg opens: it is refused with
// AudioFileError or read to its end, also after a jump back, without reading
// outside the decoded frames.
#include "engine/audio/audio_file.h"

#include "fuzz/fuzz_input_file.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Reads from the current position to the end in small buffers; answers the frames read.
std::int64_t readToEnd(murmelo::AudioFile& file) {
    murmelo::AudioBuffer buffer(file.processingFormat(), 4096);
    std::int64_t total = 0;
    while (const std::uint32_t frames = file.read(buffer, buffer.frameCapacity())) {
        if (frames > buffer.frameCapacity() || buffer.frameLength() != frames) std::abort();
        total += frames;
    }
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path file = tandro::fuzz::writeInputFile("audio", data, size);
    try {
        murmelo::AudioFile audio(file);
        // Files with more channels than any microphone are only opened, not read.
        if (audio.channelCount() > 64) return 0;
        const std::int64_t length = audio.length();
        if (readToEnd(audio) != length || audio.framePosition() != length) std::abort();
        audio.setFramePosition(length / 2);
        if (audio.framePosition() != length / 2) std::abort();
        if (readToEnd(audio) != length - length / 2) std::abort();
    } catch (const murmelo::AudioFileError&) {
    }
    return 0;
}
