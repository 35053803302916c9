#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/ml/ml_feature_provider.h"
#include "platform/ml/ml_multi_array.h"
#include "platform/ml/ml_shaped_array.h"

namespace murmelo {

// Output of one text-decoder step.
// Wraps the provider a prediction returned; every feature is read from it on
// each access. A required feature the provider lacks (or that is no
// multi-array) is a broken model contract, reported as WhisperError decodingLogitsFailed.
class TextDecoderOutput : public MLFeatureProvider {
public:
    explicit TextDecoderOutput(std::shared_ptr<const MLFeatureProvider> features) : provider(std::move(features)) {}
    // Builds a dictionary provider over the arrays.
    TextDecoderOutput(MLMultiArray logits, MLMultiArray key_cache_updates, MLMultiArray value_cache_updates);

    MLMultiArray logits() const;
    MLShapedArray<Float16> logitsShapedArray() const { return MLShapedArray<Float16>(logits()); }
    MLMultiArray key_cache_updates() const;
    MLShapedArray<Float16> key_cache_updatesShapedArray() const { return MLShapedArray<Float16>(key_cache_updates()); }
    MLMultiArray value_cache_updates() const;
    MLShapedArray<Float16> value_cache_updatesShapedArray() const { return MLShapedArray<Float16>(value_cache_updates()); }
    // Absent when the model does not give it.
    std::optional<MLMultiArray> alignment_heads_weights() const;
    std::optional<MLShapedArray<Float16>> alignment_heads_weightsShapedArray() const {
        const auto array = alignment_heads_weights();
        return array ? std::optional(MLShapedArray<Float16>(*array)) : std::nullopt;
    }

    std::set<std::string> featureNames() const override { return provider->featureNames(); }
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override {
        return provider->featureValue(name);
    }

    std::shared_ptr<const MLFeatureProvider> provider;

private:
    MLMultiArray required(const std::string& name) const;
};

}  // namespace murmelo
