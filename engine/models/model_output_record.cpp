/*
 * Looks up named arrays in the wrapped provider, in a throwing form built on a non-throwing one.
 */
#include "engine/models/model_output_record.h"

#include "platform/ml/ml_dictionary_feature_provider.h"

namespace murmelo {

ModelOutputRecord::ModelOutputRecord(std::map<std::string, MLFeatureValue> features, WhisperError::Kind missingFeatureKind)
    : ModelOutputRecord(std::make_shared<MLDictionaryFeatureProvider>(std::move(features)), missingFeatureKind) {}

MLMultiArray ModelOutputRecord::required(const std::string& name) const {
    auto array = optionalArray(name);
    if (!array) {
        throw WhisperError(missingFeatureKind_, "Model output \"" + name + "\" is missing");
    }
    return *array;
}

std::optional<MLMultiArray> ModelOutputRecord::optionalArray(const std::string& name) const {
    const auto value = provider->featureValue(name);
    // An absent feature and one that holds no multi-array both end as nullopt, so required()
    // reports either of them as "missing".
    return value ? value->multiArrayValue() : std::nullopt;
}

}  // namespace murmelo
