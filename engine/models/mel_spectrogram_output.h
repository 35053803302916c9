#pragma once

#include <memory>

#include "engine/models/model_output_record.h"
#include "platform/ml/ml_feature_provider.h"
#include "platform/ml/ml_multi_array.h"
#include "platform/ml/ml_shaped_array.h"

namespace murmelo {

// Output of the mel-spectrogram model. A missing required feature is reported as WhisperError
// audioProcessingFailed.
class MelSpectrogramOutput : public ModelOutputRecord {
public:
    explicit MelSpectrogramOutput(std::shared_ptr<const MLFeatureProvider> features)
        : ModelOutputRecord(std::move(features), WhisperError::Kind::audioProcessingFailed) {}
    // Builds a dictionary provider over the arrays.
    explicit MelSpectrogramOutput(MLMultiArray melspectrogram_features);

    MLMultiArray melspectrogram_features() const;
    MLShapedArray<Float16> melspectrogram_featuresShapedArray() const { return MLShapedArray<Float16>(melspectrogram_features()); }
};

}  // namespace murmelo
