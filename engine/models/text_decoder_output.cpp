/*
 * Gives access to the logits and cache updates of a decoder step, which must be present when read,
 * and to alignment weights, which may be absent.
 */
#include "engine/models/text_decoder_output.h"

namespace murmelo {

// A record built from these arrays holds no alignment weights, so alignment_heads_weights()
// returns nothing for it.
TextDecoderOutput::TextDecoderOutput(MLMultiArray logits, MLMultiArray key_cache_updates, MLMultiArray value_cache_updates)
    : ModelOutputRecord({{"logits", MLFeatureValue(std::move(logits))},
                         {"key_cache_updates", MLFeatureValue(std::move(key_cache_updates))},
                         {"value_cache_updates", MLFeatureValue(std::move(value_cache_updates))}},
                        WhisperError::Kind::decodingLogitsFailed) {}

MLMultiArray TextDecoderOutput::logits() const {
    return required("logits");
}

MLMultiArray TextDecoderOutput::key_cache_updates() const {
    return required("key_cache_updates");
}

MLMultiArray TextDecoderOutput::value_cache_updates() const {
    return required("value_cache_updates");
}

// Callers must handle nullopt, as this lookup doesn't throw.
std::optional<MLMultiArray> TextDecoderOutput::alignment_heads_weights() const {
    return optionalArray("alignment_heads_weights");
}

}  // namespace murmelo
