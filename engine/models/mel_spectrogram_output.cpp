#include "engine/models/mel_spectrogram_output.h"

#include "engine/whisper_error.h"
#include "platform/ml/ml_dictionary_feature_provider.h"

namespace murmelo {

MelSpectrogramOutput::MelSpectrogramOutput(MLMultiArray melspectrogram_features)
    : provider(std::make_shared<MLDictionaryFeatureProvider>(
          std::map<std::string, MLFeatureValue>{{"melspectrogram_features", MLFeatureValue(std::move(melspectrogram_features))}})) {}

MLMultiArray MelSpectrogramOutput::melspectrogram_features() const {
    return required("melspectrogram_features");
}

MLMultiArray MelSpectrogramOutput::required(const std::string& name) const {
    const auto value = provider->featureValue(name);
    auto array = value ? value->multiArrayValue() : std::nullopt;
    if (!array) {
        throw WhisperError::audioProcessingFailed("Model output \"" + name + "\" is missing");
    }
    return *array;
}

}  // namespace murmelo
