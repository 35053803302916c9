// An audio file of any container and codec FFmpeg opens: it is refused with
// AudioFileError or read to its end, also after a jump back and in the
// 600-second windows the engine's loading reads, each window's buffer made
// after the jump to its start (when a stream that changed its channels
// part-way once gave it fewer channels than the frames it copied), without
// reading outside the decoded frames; its format stays the one it opened with.
#include "engine/audio/audio_file.h"

#include "fuzz/fuzz_input_file.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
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

// Reads as the engine's loading does: 600-second windows, each read in pieces of
// at most 1,323,000 frames into a buffer made, after the jump to the window's
// start, for the format the file answers then.
std::int64_t readInWindows(murmelo::AudioFile& file) {
    constexpr std::uint32_t kPiece = 1'323'000;
    const auto window = static_cast<std::int64_t>(600.0 * file.sampleRate());
    std::int64_t total = 0;
    for (std::int64_t start = 0; start < file.length(); start += window) {
        file.setFramePosition(start);
        murmelo::AudioBuffer buffer(file.processingFormat(), kPiece);
        for (std::int64_t left = std::min(window, file.length() - start); left > 0;) {
            const std::uint32_t frames = file.read(buffer, static_cast<std::uint32_t>(std::min<std::int64_t>(left, kPiece)));
            if (frames == 0) break;
            total += frames;
            left -= frames;
        }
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
        const murmelo::AudioFormat opened = audio.processingFormat();
        if (readInWindows(audio) != length) std::abort();
        audio.setFramePosition(0);
        if (readToEnd(audio) != length || audio.framePosition() != length) std::abort();
        audio.setFramePosition(length / 2);
        if (audio.framePosition() != length / 2) std::abort();
        if (readToEnd(audio) != length - length / 2) std::abort();
        if (!(audio.processingFormat() == opened)) std::abort();
    } catch (const murmelo::AudioFileError&) {
    }
    return 0;
}
