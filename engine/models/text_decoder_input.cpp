/*
 * Presents the arrays of one decoder step as named features, through a fixed name set and a
 * matching chain of comparisons.
 */
#include "engine/models/text_decoder_input.h"

namespace murmelo {

std::set<std::string> TextDecoderInput::featureNames() const {
    return {"input_ids", "cache_length", "key_cache", "value_cache", "kv_cache_update_mask", "encoder_output_embeds", "decoder_key_padding_mask"};
}

// Names must match exactly, case included. A new input needs a branch here as well as an entry in
// featureNames(), or the lookup falls through to nullopt.
std::optional<MLFeatureValue> TextDecoderInput::featureValue(const std::string& name) const {
    if (name == "input_ids") return MLFeatureValue(input_ids);
    if (name == "cache_length") return MLFeatureValue(cache_length);
    if (name == "key_cache") return MLFeatureValue(key_cache);
    if (name == "value_cache") return MLFeatureValue(value_cache);
    if (name == "kv_cache_update_mask") return MLFeatureValue(kv_cache_update_mask);
    if (name == "encoder_output_embeds") return MLFeatureValue(encoder_output_embeds);
    if (name == "decoder_key_padding_mask") return MLFeatureValue(decoder_key_padding_mask);
    return std::nullopt;
}

}  // namespace murmelo
