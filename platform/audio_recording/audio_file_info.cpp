/*
 * Measures a file in one streaming decode at its own rate, keeping only a running peak and the
 * final totals.
 */
#include "platform/audio_recording/audio_file_info.h"

#include "platform/audio_recording/audio_file_samples.h"

#include <algorithm>
#include <cmath>

namespace tandro {

AudioFileInfo AudioFileInfo::decode(const std::filesystem::path& file) {
    AudioFileInfo info;
    const AudioFileSamples::Result read = AudioFileSamples::read(file, [&info](const float* samples, std::size_t count) {
        // A NaN sample leaves the peak unchanged: max keeps its first argument when the comparison
        // fails.
        for (std::size_t i = 0; i < count; ++i) info.peak = std::max(info.peak, double(std::fabs(samples[i])));
    });
    info.hasAudio = read.hasAudio;
    info.sampleRate = read.sampleRate;
    info.channels = read.channels;
    info.codecName = read.codecName;
    // Counted at `read.sampleRate`, so `decodedSeconds()` may divide one by the other.
    info.decodedSamples = read.samples;
    info.packetCount = read.packetCount;
    return info;
}

}  // namespace tandro
