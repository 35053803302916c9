/*
 * Flags voice by comparing the energy of each frame with a fixed threshold. The base class holds
 * the frame geometry, and this class works out the frame count and hands the measuring to
 * AudioProcessor.
 */
#include "engine/audio/energy_vad.h"

#include <cmath>

#include "engine/audio/audio_processor.h"

namespace murmelo {

EnergyVAD::EnergyVAD(int sampleRate, int frameLengthSamples, int frameOverlapSamples, float energyThreshold)
    : VoiceActivityDetector(sampleRate, frameLengthSamples, frameOverlapSamples), energyThreshold_(energyThreshold) {}

EnergyVAD EnergyVAD::initWithSeconds(int sampleRate, float frameLengthSeconds, float frameOverlapSeconds,
                                     float energyThreshold) {
    const float rate = static_cast<float>(sampleRate);
    return EnergyVAD(sampleRate, static_cast<int>(frameLengthSeconds * rate), static_cast<int>(frameOverlapSeconds * rate),
                     energyThreshold);
}

std::vector<bool> EnergyVAD::voiceActivity(const std::vector<float>& samples) const {
    if (samples.empty()) return {};
    // Rounding up gives a trailing partial frame its own flag: 4000 samples at 1600 per frame are
    // 2.5 frames, so 3 flags. The base constructor keeps the divisor at 1 or more.
    const auto frames = static_cast<int>(
        std::ceil(static_cast<double>(samples.size()) / static_cast<double>(frameLengthSamples())));
    return AudioProcessor::calculateVoiceActivityInChunks(samples, frames, frameLengthSamples(), frameOverlapSamples(),
                                                          energyThreshold_);
}

}  // namespace murmelo
