#pragma once

#include <optional>
#include <set>
#include <string>

#include "platform/ml/ml_feature_provider.h"
#include "platform/ml/ml_multi_array.h"
#include "platform/ml/ml_shaped_array.h"

namespace murmelo {

// Input of the audio encoder: the log-mel features of one window.
// The field names are the model's feature names. Arrays are stored as given
// (the handles share storage with the caller's arrays).
class AudioEncoderInput : public MLFeatureProvider {
public:
    explicit AudioEncoderInput(MLMultiArray melspectrogram_features) : melspectrogram_features(std::move(melspectrogram_features)) {}

    // Each shaped array becomes a new multi-array.
    explicit AudioEncoderInput(const MLShapedArray<float>& melspectrogram_features) : melspectrogram_features(melspectrogram_features.toMultiArray()) {}

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;

    MLMultiArray melspectrogram_features;
};

}  // namespace murmelo
