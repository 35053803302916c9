#pragma once

// Writes audio fixtures for tests with FFmpeg's own encoders: WAV as 32-bit
// float PCM (samples come back bit-exact) and M4A as AAC in an MP4 container,
// as the recorder writes them.

#include "tests/support/encoded_audio_file.h"

#include <cmath>
#include <filesystem>
#include <vector>

namespace tandro::test {

// `channels` planes of equal length, written to `file`; the container and the
// encoder follow the extension (".wav" float PCM, ".m4a" AAC). Throws on failure.
inline void writeAudioFixture(const std::filesystem::path& file, const std::vector<std::vector<float>>& channels,
                              int sampleRate) {
    const bool aac = file.extension() == ".m4a";
    writeEncodedAudio(file, EncodedAudio{.muxer = aac ? "ipod" : "wav",
                                         .codec = aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_PCM_F32LE,
                                         .sampleRate = sampleRate,
                                         .planes = channels,
                                         .bitRate = aac ? 96000 : 0});
}

inline void writeMonoFixture(const std::filesystem::path& file, const std::vector<float>& samples, int sampleRate) {
    writeAudioFixture(file, {samples}, sampleRate);
}

// A sine tone of `seconds` at `hz`, amplitude `amplitude`, mono.
inline std::vector<float> sineTone(double seconds, double hz, int sampleRate, float amplitude = 0.5f) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * sampleRate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i) / sampleRate));
    }
    return samples;
}

}  // namespace tandro::test
