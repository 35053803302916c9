#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "engine/whisper_error.h"
#include "platform/ml/ml_feature_provider.h"
#include "platform/ml/ml_feature_value.h"
#include "platform/ml/ml_multi_array.h"

namespace murmelo {

// What every model output record shares: it wraps the provider a prediction returned and reads
// every feature from it on each access. A required feature the provider lacks (or that is no
// multi-array) is a broken model contract, reported as a WhisperError of the kind the record
// names for its stage.
class ModelOutputRecord : public MLFeatureProvider {
public:
    std::set<std::string> featureNames() const override { return provider->featureNames(); }
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override {
        return provider->featureValue(name);
    }

    std::shared_ptr<const MLFeatureProvider> provider;

protected:
    ModelOutputRecord(std::shared_ptr<const MLFeatureProvider> features, WhisperError::Kind missingFeatureKind)
        : provider(std::move(features)), missingFeatureKind_(missingFeatureKind) {}
    // Over a dictionary provider holding the given features.
    ModelOutputRecord(std::map<std::string, MLFeatureValue> features, WhisperError::Kind missingFeatureKind);

    // The named multi-array; throws when the provider lacks it.
    MLMultiArray required(const std::string& name) const;
    // The named multi-array, absent when the provider lacks it (or it is no multi-array).
    std::optional<MLMultiArray> optionalArray(const std::string& name) const;

private:
    WhisperError::Kind missingFeatureKind_;
};

}  // namespace murmelo
