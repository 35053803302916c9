#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/audio/audio_buffer.h"

namespace murmelo {

// A file that cannot be opened or decoded as audio; the message comes from FFmpeg.
class AudioFileError : public std::runtime_error {
public:
    explicit AudioFileError(const std::string& message) : std::runtime_error(message) {}
};

// An audio file opened for reading through FFmpeg (any container and codec FFmpeg decodes:
// WAV, FLAC, MP3, M4A/AAC, Ogg...). Frames come out as float32 planes at the file's own rate
// and channel count, as the stream declares them when it is opened; a part of the stream with
// other channels or another rate is converted to those, and the rate, channel count and
// processing format stay the opening ones for the life of the object. Audio at a sample rate
// outside what the program converts (tandro::UnsupportedSampleRateError) is refused with
// AudioFileError, at opening or where a later part declares it. `length` is the exact number
// of frames read (counted once when the file is opened); positions are frame numbers and
// reads advance the position.
class AudioFile {
public:
    // Throws AudioFileError when the file cannot be opened or holds no decodable audio.
    explicit AudioFile(const std::filesystem::path& path);
    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    double sampleRate() const;
    std::uint32_t channelCount() const;
    std::int64_t length() const { return length_; }
    // The format frames are read in: float32 planes at the file's rate and channel count.
    AudioFormat processingFormat() const;

    std::int64_t framePosition() const { return position_; }
    // Moves the read position (clamped to 0 ... length).
    void setFramePosition(std::int64_t frame);

    // Reads up to `frameCount` frames (at most the buffer's capacity) into the start of the
    // buffer, which must be in the processing format, and sets its frame length to the number
    // read (fewer only at the end of the file). Throws AudioFileError on a decoding failure.
    std::uint32_t read(AudioBuffer& buffer, std::uint32_t frameCount);

private:
    struct Decoder;
    void reopen();
    // Decodes the next frame into the pending planes; false at the end of the stream.
    bool decodeMore();
    void skip(std::int64_t frames);

    std::filesystem::path path_;
    std::unique_ptr<Decoder> decoder_;
    std::int64_t length_ = 0;
    std::int64_t position_ = 0;
};

}  // namespace murmelo
