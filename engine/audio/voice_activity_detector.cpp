/*
 * Turns the per-frame flags of a derived detector into sample ranges and finds the longest silent
 * stretch among such flags. Ranges are built on the frame length alone; the overlap only widens
 * what a detector may analyse and never moves a boundary.
 */
#include "engine/audio/voice_activity_detector.h"

#include <algorithm>

namespace murmelo {

VoiceActivityDetector::VoiceActivityDetector(int sampleRate, int frameLengthSamples, int frameOverlapSamples)
    : sampleRate_(sampleRate),
      frameLengthSamples_(std::max(frameLengthSamples, 1)),
      frameOverlapSamples_(std::max(frameOverlapSamples, 0)) {}

std::future<std::vector<bool>> VoiceActivityDetector::asyncVoiceActivity(std::vector<float> samples) const {
    return std::async(std::launch::async, [this, samples = std::move(samples)] { return voiceActivity(samples); });
}

std::vector<std::pair<int, int>> VoiceActivityDetector::activeSampleRanges(const std::vector<float>& samples) const {
    const auto flags = voiceActivity(samples);
    const int count = static_cast<int>(samples.size());
    std::vector<std::pair<int, int>> ranges;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (!flags[i]) continue;
        const int start = static_cast<int>(i) * frameLengthSamples_;
        // The last frame may be partial, so its end is clipped to the sample count. With
        // 1600-sample frames, 4000 samples and flags 0, 1, 1, the result is the one range [1600,
        // 4000).
        const int end = std::min(start + frameLengthSamples_, count);
        if (i == 0 || !flags[i - 1] || ranges.empty()) {
            ranges.emplace_back(start, end);
        } else {
            ranges.back().second = end;
        }
    }
    return ranges;
}

std::optional<std::pair<int, int>> VoiceActivityDetector::longestSilence(const std::vector<bool>& flags) {
    std::optional<std::pair<int, int>> best;
    const int count = static_cast<int>(flags.size());
    int i = 0;
    while (i < count) {
        if (flags[static_cast<std::size_t>(i)]) {
            ++i;
            continue;
        }
        const int start = i;
        while (i < count && !flags[static_cast<std::size_t>(i)]) ++i;
        // Here i is one past the run. The strict comparison keeps the earlier of equal runs:
        // silence at frames 1-2 and 4-5 gives [1, 3).
        if (!best || i - start > best->second - best->first) best = std::make_pair(start, i);
    }
    return best;
}

}  // namespace murmelo
