#include "engine/models/text_decoder_cache_prefill_output.h"

#include "engine/whisper_error.h"
#include "platform/ml/ml_dictionary_feature_provider.h"

namespace murmelo {

TextDecoderCachePrefillOutput::TextDecoderCachePrefillOutput(MLMultiArray key_cache_prefill, MLMultiArray value_cache_prefill)
    : provider(std::make_shared<MLDictionaryFeatureProvider>(
          std::map<std::string, MLFeatureValue>{{"key_cache_prefill", MLFeatureValue(std::move(key_cache_prefill))}, {"value_cache_prefill", MLFeatureValue(std::move(value_cache_prefill))}})) {}

MLMultiArray TextDecoderCachePrefillOutput::key_cache_prefill() const {
    return required("key_cache_prefill");
}

MLMultiArray TextDecoderCachePrefillOutput::value_cache_prefill() const {
    return required("value_cache_prefill");
}

MLMultiArray TextDecoderCachePrefillOutput::required(const std::string& name) const {
    const auto value = provider->featureValue(name);
    auto array = value ? value->multiArrayValue() : std::nullopt;
    if (!array) {
        throw WhisperError::prefillFailed("Model output \"" + name + "\" is missing");
    }
    return *array;
}

}  // namespace murmelo
