#pragma once

#include <future>
#include <optional>
#include <utility>
#include <vector>

namespace murmelo {

// Finds where a stretch of 16 kHz mono samples holds voice, frame by frame: frame i starts at
// sample i × frameLengthSamples; its analysis may read frameOverlapSamples past its end.
// Detectors are immutable and may be shared between threads.
class VoiceActivityDetector {
public:
    // A frame length below 1 sample is taken as 1.
    VoiceActivityDetector(int sampleRate, int frameLengthSamples, int frameOverlapSamples = 0);
    virtual ~VoiceActivityDetector() = default;

    int sampleRate() const { return sampleRate_; }
    int frameLengthSamples() const { return frameLengthSamples_; }
    int frameOverlapSamples() const { return frameOverlapSamples_; }

    // One flag per frame, true for voice.
    virtual std::vector<bool> voiceActivity(const std::vector<float>& samples) const = 0;
    // `voiceActivity` on a worker thread. The detector must outlive the future.
    std::future<std::vector<bool>> asyncVoiceActivity(std::vector<float> samples) const;

    // Voice ranges [start, end) in samples, adjacent voice frames joined.
    std::vector<std::pair<int, int>> activeSampleRanges(const std::vector<float>& samples) const;
    int sampleIndexOfFrame(int frameIndex) const { return frameIndex * frameLengthSamples_; }
    float secondsOfFrame(int frameIndex) const {
        return static_cast<float>(frameIndex * frameLengthSamples_) / static_cast<float>(sampleRate_);
    }
    // The longest run of silent frames [start, end); the earliest of equally long runs; nothing
    // without silence.
    static std::optional<std::pair<int, int>> longestSilence(const std::vector<bool>& flags);

private:
    int sampleRate_;
    int frameLengthSamples_;
    int frameOverlapSamples_;
};

}  // namespace murmelo
