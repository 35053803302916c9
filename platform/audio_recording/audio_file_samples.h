#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tandro {

// Decodes the first audio stream of a file to mono float samples, as a player
// would play them: the encoder's start-up delay and the padding of the last
// frame are left out (the file's own timing says how many samples it holds).
// Several channels are mixed to one.
class AudioFileSamples {
public:
    using Consumer = std::function<void(const float* samples, std::size_t count)>;

    struct Result {
        int sampleRate = 0;
        std::int64_t samples = 0;  // handed to the consumer
        bool complete = false;     // false: reading stopped early at damaged or missing data
        bool hasAudio = false;
        int channels = 0;          // in the file (the samples handed over are mixed to one)
        std::string codecName;     // FFmpeg's short name, "aac" for AAC
        std::int64_t packetCount = 0;
    };

    // Hands every decoded sample to `consume`, in order. Throws AudioFileError
    // when the file cannot be opened or has no decodable audio at its start; when
    // `tolerateDamage`, damage later on ends the reading (the samples before it
    // stay delivered) instead of throwing.
    static Result read(const std::filesystem::path& file, const Consumer& consume, bool tolerateDamage = false);
};

}  // namespace tandro
