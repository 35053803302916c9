#pragma once

#include <optional>

#include "engine/decoding_cache.h"
#include "engine/text_decoder_output_type.h"
#include "platform/ml/ml_multi_array.h"

namespace murmelo {

// What one decoder step answers: the logits of the next position and the step's key and value
// updates (with its alignment weights when the model gives them). Both are absent when no
// model is loaded.
struct TextDecoderMLMultiArrayOutputType : TextDecoderOutputType {
    TextDecoderMLMultiArrayOutputType(std::optional<MLMultiArray> logits = std::nullopt,
                                      std::optional<DecodingCache> cache = std::nullopt)
        : logits(std::move(logits)), cache(std::move(cache)) {}

    std::optional<MLMultiArray> logits;
    std::optional<DecodingCache> cache;
};

}  // namespace murmelo
