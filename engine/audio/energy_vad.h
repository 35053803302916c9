#pragma once

#include "engine/audio/voice_activity_detector.h"

namespace murmelo {

// Voice where a frame's root-mean-square energy is strictly above the threshold.
class EnergyVAD : public VoiceActivityDetector {
public:
    // The engine's defaults: 16 kHz, 0.1 s frames without overlap, threshold 0.02.
    explicit EnergyVAD(int sampleRate = 16000, int frameLengthSamples = 1600, int frameOverlapSamples = 0,
                       float energyThreshold = 0.02f);
    // Frame length and overlap in seconds, turned into samples in single precision, truncated.
    static EnergyVAD initWithSeconds(int sampleRate, float frameLengthSeconds, float frameOverlapSeconds,
                                     float energyThreshold);

    float energyThreshold() const { return energyThreshold_; }
    // ceil(n ÷ frame length) frames; nothing for no samples.
    std::vector<bool> voiceActivity(const std::vector<float>& samples) const override;

private:
    float energyThreshold_;
};

}  // namespace murmelo
