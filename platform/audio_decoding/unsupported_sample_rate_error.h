#pragma once

#include "platform/files/audio_file_error.h"

namespace tandro {

// Audio whose sample rate lies outside what the program can play and convert.
// Every reader of audio files refuses such audio with this error: at opening,
// for the rate the file declares, and part-way, for a later part that declares
// another. Below the floor, the time-stretch filter of playback has no window
// to work with; above the ceiling, resampling filters and playback buffers grow
// with the rate until they take gigabytes. Real recordings lie far inside.
class UnsupportedSampleRateError : public AudioFileError {
public:
    static constexpr int kLowestSampleRate = 1000;
    static constexpr int kHighestSampleRate = 768000;

    explicit UnsupportedSampleRateError(long long sampleRate);
    long long sampleRate() const { return sampleRate_; }

    static bool isSupported(long long sampleRate) {
        return sampleRate >= kLowestSampleRate && sampleRate <= kHighestSampleRate;
    }
    // Throws UnsupportedSampleRateError unless `sampleRate` is supported.
    static void check(long long sampleRate);

private:
    long long sampleRate_;
};

}  // namespace tandro
