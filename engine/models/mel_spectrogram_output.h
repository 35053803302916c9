#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/ml/ml_feature_provider.h"
#include "platform/ml/ml_multi_array.h"
#include "platform/ml/ml_shaped_array.h"

namespace murmelo {

// Output of the mel-spectrogram model.
// Wraps the provider a prediction returned; every feature is read from it on
// each access. A required feature the provider lacks (or that is no
// multi-array) is a broken model contract, reported as WhisperError audioProcessingFailed.
class MelSpectrogramOutput : public MLFeatureProvider {
public:
    explicit MelSpectrogramOutput(std::shared_ptr<const MLFeatureProvider> features) : provider(std::move(features)) {}
    // Builds a dictionary provider over the arrays.
    explicit MelSpectrogramOutput(MLMultiArray melspectrogram_features);

    MLMultiArray melspectrogram_features() const;
    MLShapedArray<Float16> melspectrogram_featuresShapedArray() const { return MLShapedArray<Float16>(melspectrogram_features()); }

    std::set<std::string> featureNames() const override { return provider->featureNames(); }
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override {
        return provider->featureValue(name);
    }

    std::shared_ptr<const MLFeatureProvider> provider;

private:
    MLMultiArray required(const std::string& name) const;
};

}  // namespace murmelo
