#pragma once

#include <memory>

#include "engine/models/model_output_record.h"
#include "platform/ml/ml_feature_provider.h"
#include "platform/ml/ml_multi_array.h"
#include "platform/ml/ml_shaped_array.h"

namespace murmelo {

// Output of the audio encoder. A missing required feature is reported as WhisperError
// audioProcessingFailed.
class AudioEncoderOutput : public ModelOutputRecord {
public:
    explicit AudioEncoderOutput(std::shared_ptr<const MLFeatureProvider> features)
        : ModelOutputRecord(std::move(features), WhisperError::Kind::audioProcessingFailed) {}
    // Builds a dictionary provider over the arrays.
    explicit AudioEncoderOutput(MLMultiArray encoder_output_embeds);

    MLMultiArray encoder_output_embeds() const;
    MLShapedArray<Float16> encoder_output_embedsShapedArray() const { return MLShapedArray<Float16>(encoder_output_embeds()); }
};

}  // namespace murmelo
