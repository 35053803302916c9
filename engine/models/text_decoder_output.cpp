#include "engine/models/text_decoder_output.h"

#include "engine/whisper_error.h"
#include "platform/ml/ml_dictionary_feature_provider.h"

namespace murmelo {

TextDecoderOutput::TextDecoderOutput(MLMultiArray logits, MLMultiArray key_cache_updates, MLMultiArray value_cache_updates)
    : provider(std::make_shared<MLDictionaryFeatureProvider>(
          std::map<std::string, MLFeatureValue>{{"logits", MLFeatureValue(std::move(logits))}, {"key_cache_updates", MLFeatureValue(std::move(key_cache_updates))}, {"value_cache_updates", MLFeatureValue(std::move(value_cache_updates))}})) {}

MLMultiArray TextDecoderOutput::logits() const {
    return required("logits");
}

MLMultiArray TextDecoderOutput::key_cache_updates() const {
    return required("key_cache_updates");
}

MLMultiArray TextDecoderOutput::value_cache_updates() const {
    return required("value_cache_updates");
}

std::optional<MLMultiArray> TextDecoderOutput::alignment_heads_weights() const {
    const auto value = provider->featureValue("alignment_heads_weights");
    return value ? value->multiArrayValue() : std::nullopt;
}

MLMultiArray TextDecoderOutput::required(const std::string& name) const {
    const auto value = provider->featureValue(name);
    auto array = value ? value->multiArrayValue() : std::nullopt;
    if (!array) {
        throw WhisperError::decodingLogitsFailed("Model output \"" + name + "\" is missing");
    }
    return *array;
}

}  // namespace murmelo
