// An audio file of any container and codec FFmpeg opens, read by the reader
// that merges a recording's chunks: refused with AudioFileError, or read to its
// end (or to its damage) as one channel at the rate asked for, whatever the
// sample formats, channel counts and rates of its frames, without reading
// outside them.
#include "platform/audio_recording/audio_file_samples.h"
#include "platform/files/audio_file_error.h"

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

// Reads `file` as asked; the samples handed over are counted, touched and
// checked against what the reader says it handed over.
void readAs(const fs::path& file, tandro::AudioFileSamples::Options options) {
    std::int64_t handed = 0;
    float sum = 0.0f;
    try {
        const tandro::AudioFileSamples::Result read = tandro::AudioFileSamples::read(
            file,
            [&](const float* samples, std::size_t count) {
                if (count == 0) std::abort();  // nothing is handed over empty
                for (std::size_t i = 0; i < count; ++i) sum += samples[i];
                handed += static_cast<std::int64_t>(count);
            },
            options);
        if (read.samples != handed) std::abort();
        if (handed > 0 && options.sampleRate > 0 && read.sampleRate != options.sampleRate) std::abort();
        if (read.complete && !read.damage.empty()) std::abort();
    } catch (const tandro::AudioFileError&) {
    }
    if (sum == 12345.678f) std::abort();  // keeps the reads of the samples
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path file = tandro::fuzz::writeInputFile("samples", data, size);
    readAs(file, {.tolerateDamage = true, .sampleRate = 48000});
    readAs(file, {.tolerateDamage = false, .sampleRate = 0});
    return 0;
}
