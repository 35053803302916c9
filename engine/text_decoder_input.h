#pragma once

#include <optional>
#include <set>
#include <string>

#include "platform/ml/ml_feature_provider.h"
#include "platform/ml/ml_multi_array.h"

namespace murmelo {

// Input of one text-decoder step under the cache contract.
// The field names are the model's feature names. Arrays are stored as given
// (the handles share storage with the caller's arrays).
class TextDecoderInput : public MLFeatureProvider {
public:
    TextDecoderInput(MLMultiArray input_ids, MLMultiArray cache_length, MLMultiArray key_cache, MLMultiArray value_cache, MLMultiArray kv_cache_update_mask, MLMultiArray encoder_output_embeds, MLMultiArray decoder_key_padding_mask) : input_ids(std::move(input_ids)), cache_length(std::move(cache_length)), key_cache(std::move(key_cache)), value_cache(std::move(value_cache)), kv_cache_update_mask(std::move(kv_cache_update_mask)), encoder_output_embeds(std::move(encoder_output_embeds)), decoder_key_padding_mask(std::move(decoder_key_padding_mask)) {}

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;

    MLMultiArray input_ids;
    MLMultiArray cache_length;
    MLMultiArray key_cache;
    MLMultiArray value_cache;
    MLMultiArray kv_cache_update_mask;
    MLMultiArray encoder_output_embeds;
    MLMultiArray decoder_key_padding_mask;
};

}  // namespace murmelo
