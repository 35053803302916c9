#pragma once

#include <optional>
#include <stop_token>

#include "platform/ml/ml_multi_array.h"

namespace murmelo {

// Turns one window of audio samples into log-mel features.
class FeatureExtracting {
public:
    virtual ~FeatureExtracting() = default;
    // Mel bins of the features (dimension 1 of the declared output).
    virtual std::optional<int> melCount() const = 0;
    // Samples of one window (dimension 0 of the declared input).
    virtual std::optional<int> windowSamples() const = 0;
    virtual std::optional<MLMultiArray> logMelSpectrogram(const MLMultiArray& audio, std::stop_token stop = {}) = 0;
};

}  // namespace murmelo
