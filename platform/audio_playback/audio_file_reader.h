#pragma once

#include "platform/files/audio_file_error.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tandro {

// Reads the first audio stream of a file (WAV, M4A/AAC, anything FFmpeg
// decodes) as 32-bit float samples, one array per channel, at the file's own
// sample rate and channel count, from the start to the end in file order. A
// stream that changes its channels or rate part-way is read in the format it
// was opened with: the later parts are mixed and resampled into it.
// Not thread-safe: one reader belongs to one thread at a time.
class AudioFileReader {
public:
    // Opens `file`; throws AudioFileError when it is missing, not an audio file,
    // or has no decoder, and UnsupportedSampleRateError when its sample rate is
    // outside the supported range (a later part at such a rate fails the read
    // that reaches it the same way).
    explicit AudioFileReader(const std::filesystem::path& file);
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    int sampleRate() const;
    int channelCount() const;
    // The file's length in sample frames, as the container declares it; when it
    // declares none (or only a guess from the bit rate), the frames are counted
    // once by decoding the whole stream.
    std::int64_t lengthFrames();
    // The length in seconds (lengthFrames / sampleRate).
    double durationSeconds();

    // Moves the read position back to the first frame.
    void rewind();
    // Moves the read position to the frame at `seconds` (any value: before the
    // start or not a number is the start); the next read starts there. Reading
    // past the end just gives no frames.
    void seek(double seconds);

    // Reads up to `capacity` next frames into `channels` (resized to the channel
    // count, each array to the frames read). Answers the number of frames read:
    // 0 only at the end of the stream. Throws AudioFileError when decoding fails.
    std::size_t read(std::vector<std::vector<float>>& channels, std::size_t capacity);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tandro
