#pragma once

#include <memory>

#include "engine/models/model_output_record.h"
#include "platform/ml/ml_feature_provider.h"
#include "platform/ml/ml_multi_array.h"
#include "platform/ml/ml_shaped_array.h"

namespace murmelo {

// Output of the cache-prefill model. A missing required feature is reported as WhisperError
// prefillFailed.
class TextDecoderCachePrefillOutput : public ModelOutputRecord {
public:
    explicit TextDecoderCachePrefillOutput(std::shared_ptr<const MLFeatureProvider> features)
        : ModelOutputRecord(std::move(features), WhisperError::Kind::prefillFailed) {}
    // Builds a dictionary provider over the arrays.
    TextDecoderCachePrefillOutput(MLMultiArray key_cache_prefill, MLMultiArray value_cache_prefill);

    MLMultiArray key_cache_prefill() const;
    MLShapedArray<Float16> key_cache_prefillShapedArray() const { return MLShapedArray<Float16>(key_cache_prefill()); }
    MLMultiArray value_cache_prefill() const;
    MLShapedArray<Float16> value_cache_prefillShapedArray() const { return MLShapedArray<Float16>(value_cache_prefill()); }
};

}  // namespace murmelo
