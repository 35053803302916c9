#pragma once

#include <optional>
#include <set>
#include <string>

#include "platform/ml/ml_feature_provider.h"
#include "platform/ml/ml_multi_array.h"
#include "platform/ml/ml_shaped_array.h"

namespace murmelo {

// Input of one text-decoder step under the cache contract.
// The field names are the model's feature names. Arrays are stored as given
// (the handles share storage with the caller's arrays).
class TextDecoderInput : public MLFeatureProvider {
public:
    TextDecoderInput(MLMultiArray input_ids, MLMultiArray cache_length, MLMultiArray key_cache, MLMultiArray value_cache, MLMultiArray kv_cache_update_mask, MLMultiArray encoder_output_embeds, MLMultiArray decoder_key_padding_mask) : input_ids(std::move(input_ids)), cache_length(std::move(cache_length)), key_cache(std::move(key_cache)), value_cache(std::move(value_cache)), kv_cache_update_mask(std::move(kv_cache_update_mask)), encoder_output_embeds(std::move(encoder_output_embeds)), decoder_key_padding_mask(std::move(decoder_key_padding_mask)) {}

    // Each shaped array becomes a new multi-array.
    TextDecoderInput(const MLShapedArray<std::int32_t>& input_ids, const MLShapedArray<std::int32_t>& cache_length, const MLShapedArray<float>& key_cache, const MLShapedArray<float>& value_cache, const MLShapedArray<float>& kv_cache_update_mask, const MLShapedArray<float>& encoder_output_embeds, const MLShapedArray<float>& decoder_key_padding_mask) : input_ids(input_ids.toMultiArray()), cache_length(cache_length.toMultiArray()), key_cache(key_cache.toMultiArray()), value_cache(value_cache.toMultiArray()), kv_cache_update_mask(kv_cache_update_mask.toMultiArray()), encoder_output_embeds(encoder_output_embeds.toMultiArray()), decoder_key_padding_mask(decoder_key_padding_mask.toMultiArray()) {}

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
