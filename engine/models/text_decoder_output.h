#pragma once

#include <memory>
#include <optional>

#include "engine/models/model_output_record.h"
#include "platform/ml/ml_feature_provider.h"
#include "platform/ml/ml_multi_array.h"
#include "platform/ml/ml_shaped_array.h"

namespace murmelo {

// Output of one text-decoder step. A missing required feature is reported as WhisperError
// decodingLogitsFailed.
class TextDecoderOutput : public ModelOutputRecord {
public:
    explicit TextDecoderOutput(std::shared_ptr<const MLFeatureProvider> features)
        : ModelOutputRecord(std::move(features), WhisperError::Kind::decodingLogitsFailed) {}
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
};

}  // namespace murmelo
