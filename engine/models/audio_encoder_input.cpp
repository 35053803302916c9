/*
 * Answers feature lookups for the encoder input, handing out the stored mel array under its single
 * name and nothing for other names.
 */
#include "engine/models/audio_encoder_input.h"

namespace murmelo {

std::set<std::string> AudioEncoderInput::featureNames() const {
    return {"melspectrogram_features"};
}

std::optional<MLFeatureValue> AudioEncoderInput::featureValue(const std::string& name) const {
    if (name == "melspectrogram_features") return MLFeatureValue(melspectrogram_features);
    return std::nullopt;
}

}  // namespace murmelo
