#pragma once

#include <optional>

#include "engine/decoding/decoding_cache.h"
#include "engine/decoding/text_decoder_output_type.h"
#include "platform/ml/ml_multi_array.h"

namespace murmelo {

// What one decoder step gave: the logits and, as a DecodingCache, this
// position's key and value updates plus the alignment weights when the model
// gives them. Both absent when no model was loaded.
struct TextDecoderMLMultiArrayOutputType : TextDecoderOutputType {
    TextDecoderMLMultiArrayOutputType() = default;
    TextDecoderMLMultiArrayOutputType(std::optional<MLMultiArray> logits, std::optional<DecodingCache> cache)
        : logits(std::move(logits)), cache(std::move(cache)) {}

    std::optional<MLMultiArray> logits;
    std::optional<DecodingCache> cache;
};

}  // namespace murmelo
