#include "engine/models/audio_encoder_output.h"

#include "engine/whisper_error.h"
#include "platform/ml/ml_dictionary_feature_provider.h"

namespace murmelo {

AudioEncoderOutput::AudioEncoderOutput(MLMultiArray encoder_output_embeds)
    : provider(std::make_shared<MLDictionaryFeatureProvider>(
          std::map<std::string, MLFeatureValue>{{"encoder_output_embeds", MLFeatureValue(std::move(encoder_output_embeds))}})) {}

MLMultiArray AudioEncoderOutput::encoder_output_embeds() const {
    return required("encoder_output_embeds");
}

MLMultiArray AudioEncoderOutput::required(const std::string& name) const {
    const auto value = provider->featureValue(name);
    auto array = value ? value->multiArrayValue() : std::nullopt;
    if (!array) {
        throw WhisperError::audioProcessingFailed("Model output \"" + name + "\" is missing");
    }
    return *array;
}

}  // namespace murmelo
