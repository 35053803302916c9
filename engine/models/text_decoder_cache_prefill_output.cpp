/*
 * Pairs the key and value caches of a prefill result under their feature names.
 */
#include "engine/models/text_decoder_cache_prefill_output.h"

namespace murmelo {

TextDecoderCachePrefillOutput::TextDecoderCachePrefillOutput(MLMultiArray key_cache_prefill, MLMultiArray value_cache_prefill)
    : ModelOutputRecord({{"key_cache_prefill", MLFeatureValue(std::move(key_cache_prefill))},
                         {"value_cache_prefill", MLFeatureValue(std::move(value_cache_prefill))}},
                        WhisperError::Kind::prefillFailed) {}

MLMultiArray TextDecoderCachePrefillOutput::key_cache_prefill() const {
    return required("key_cache_prefill");
}

// The lookup happens on access, so a provider lacking only this feature fails here, not at
// construction or in key_cache_prefill().
MLMultiArray TextDecoderCachePrefillOutput::value_cache_prefill() const {
    return required("value_cache_prefill");
}

}  // namespace murmelo
