#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tandro {

// Decodes the first audio stream of a file to mono float samples, as a player
// would play them: the encoder's start-up delay and the padding of the last
// frame are left out (the file's own timing says how many samples it holds).
// Any sample format is read; several channels are mixed to one, and audio at
// another rate than the one asked for is converted to it. A file whose channel
// count, layout or rate changes part-way is read on, converted the same way.
class AudioFileSamples {
public:
    using Consumer = std::function<void(const float* samples, std::size_t count)>;

    struct Options {
        // Damage after the start ends the reading (the samples before it stay
        // delivered) instead of failing it.
        bool tolerateDamage = false;
        // The rate of the samples handed over; 0 keeps the file's own.
        int sampleRate = 0;
    };

    struct Result {
        int sampleRate = 0;        // of the samples handed over
        int fileSampleRate = 0;    // of the file's audio (at its start)
        std::int64_t samples = 0;  // handed to the consumer
        bool complete = false;     // false: reading stopped early at damaged or missing data
        std::string damage;        // what stopped the reading early, when it did
        bool hasAudio = false;
        int channels = 0;          // in the file (the samples handed over are mixed to one)
        std::string codecName;     // FFmpeg's short name, "aac" for AAC
        std::int64_t packetCount = 0;
    };

    // Hands every decoded sample to `consume`, in order. Throws AudioFileError
    // when the file cannot be opened or has no decodable audio at its start, and
    // UnsupportedSampleRateError when it declares a sample rate outside the
    // supported range; when `tolerateDamage`, damage later on (a later part at
    // such a rate among it) ends the reading (the samples before it stay
    // delivered) instead of throwing.
    static Result read(const std::filesystem::path& file, const Consumer& consume, Options options);
    static Result read(const std::filesystem::path& file, const Consumer& consume, bool tolerateDamage = false) {
        return read(file, consume, Options{.tolerateDamage = tolerateDamage});
    }
};

}  // namespace tandro
