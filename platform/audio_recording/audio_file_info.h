#pragma once

#include "platform/files/audio_file_error.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tandro {

// What decoding a file's first audio stream finds.
struct AudioFileInfo {
    bool hasAudio = false;
    int sampleRate = 0;
    int channels = 0;
    std::string codecName;           // FFmpeg's short name, "aac" for AAC
    std::int64_t decodedSamples = 0;  // per channel: the encoder delay and the last frame's padding left out
    std::int64_t packetCount = 0;
    double peak = 0.0;                // largest absolute sample value (channels mixed)

    double decodedSeconds() const { return sampleRate > 0 ? double(decodedSamples) / sampleRate : 0.0; }

    // Decodes the whole first audio stream of `file`. A file without an audio
    // stream gives `hasAudio` false. Throws AudioFileError when the file cannot
    // be opened or decoded.
    static AudioFileInfo decode(const std::filesystem::path& file);
};

}  // namespace tandro
