#pragma once

#include <optional>
#include <set>
#include <string>

#include "platform/ml/ml_feature_provider.h"
#include "platform/ml/ml_multi_array.h"
#include "platform/ml/ml_shaped_array.h"

namespace murmelo {

// Input of the cache-prefill model: task (0 transcribe, 1 otherwise) and language token.
// The field names are the model's feature names. Arrays are stored as given
// (the handles share storage with the caller's arrays).
class TextDecoderCachePrefillInput : public MLFeatureProvider {
public:
    TextDecoderCachePrefillInput(MLMultiArray task, MLMultiArray language) : task(std::move(task)), language(std::move(language)) {}

    // Each shaped array becomes a new multi-array.
    TextDecoderCachePrefillInput(const MLShapedArray<std::int32_t>& task, const MLShapedArray<std::int32_t>& language) : task(task.toMultiArray()), language(language.toMultiArray()) {}

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;

    MLMultiArray task;
    MLMultiArray language;
};

}  // namespace murmelo
