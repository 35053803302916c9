#pragma once

#include <vector>

#include "platform/ml/model_program.h"

namespace murmelo {

// The mel front end: one window of 16 kHz samples to log-mel features.
// Periodic Hann window of fftLength samples, hop hopLength, reflect padding of
// half a window at both ends (the last frame is dropped so that a window of N
// samples gives N / hop frames), power spectrum, Slaney mel filter bank,
// log10 with a floor at 1e-10 and at 8 below the maximum, then (x + 4) / 4.
class MelSpectrogramProgram : public ModelProgram {
public:
    explicit MelSpectrogramProgram(const ModelManifest& manifest);
    Outputs run(const std::map<std::string, MLMultiArray>& inputs,
                const MLPredictionOptions& options) const override;

    // Slaney-scale triangular filters, area-normalised: [melBins, fftLength / 2 + 1].
    static std::vector<float> melFilterBank(int sampleRate, int fftLength, int melBins);

private:
    int sampleRate_;
    int windowSamples_;
    int fftLength_;
    int hopLength_;
    int melBins_;
    int frames_;
    int bins_;
    std::vector<float> window_;
    std::vector<float> basis_;    // [fftLength, 2 * bins]: cosines, then negated sines
    std::vector<float> filters_;  // [melBins, bins]
};

}  // namespace murmelo
