#pragma once

#include "engine/models/feature_extracting.h"
#include "engine/models/whisper_ml_model.h"

namespace murmelo {

// Runs the mel-spectrogram model on one window of samples. Shared by
// concurrent transcriptions; it keeps no state besides its model.
class FeatureExtractor : public WhisperMLModel, public FeatureExtracting {
public:
    FeatureExtractor() = default;

    std::optional<int> melCount() const override;
    std::optional<int> windowSamples() const override;
    // Fails with WhisperError audioProcessingFailed "FeatureExtractor input must
    // be MLMultiArray" for an empty array (checked first), modelsUnavailable
    // "Models are unavailable" without a model, and a std::system_error
    // (operation_canceled) when stop is requested. Prediction errors pass through.
    std::optional<MLMultiArray> logMelSpectrogram(const MLMultiArray& audio, std::stop_token stop = {}) override;
};

}  // namespace murmelo
