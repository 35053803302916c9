#pragma once

#include <optional>
#include <set>
#include <string>

#include "platform/ml/ml_feature_provider.h"
#include "platform/ml/ml_multi_array.h"
#include "platform/ml/ml_shaped_array.h"

namespace murmelo {

// Input of the mel-spectrogram model: one window of samples.
// The field names are the model's feature names. Arrays are stored as given
// (the handles share storage with the caller's arrays).
class MelSpectrogramInput : public MLFeatureProvider {
public:
    explicit MelSpectrogramInput(MLMultiArray audio) : audio(std::move(audio)) {}

    // Each shaped array becomes a new multi-array.
    explicit MelSpectrogramInput(const MLShapedArray<float>& audio) : audio(audio.toMultiArray()) {}

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;

    MLMultiArray audio;
};

}  // namespace murmelo
