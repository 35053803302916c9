/*
 * Bundles the arrays of one decoder step into one object, so they can travel through the abstract
 * predictLogits, which takes a TextDecoderInputType.
 */
#pragma once

#include "engine/decoding/text_decoder_input_type.h"
#include "platform/ml/ml_multi_array.h"

namespace murmelo {

// The seven decoder inputs of one step, in the order of the model contract.
// Copies share the arrays.
struct TextDecoderMLMultiArrayInputType : TextDecoderInputType {
    // All seven parameters have the same type, so the compiler accepts swapped arguments; callers
    // must keep this order. Inside each initialiser's parentheses the name means the parameter,
    // which is moved into the member of the same name.
    TextDecoderMLMultiArrayInputType(MLMultiArray inputIds, MLMultiArray cacheLength, MLMultiArray keyCache,
                                     MLMultiArray valueCache, MLMultiArray kvCacheUpdateMask,
                                     MLMultiArray encoderOutputEmbeds, MLMultiArray decoderKeyPaddingMask)
        : inputIds(std::move(inputIds)),
          cacheLength(std::move(cacheLength)),
          keyCache(std::move(keyCache)),
          valueCache(std::move(valueCache)),
          kvCacheUpdateMask(std::move(kvCacheUpdateMask)),
          encoderOutputEmbeds(std::move(encoderOutputEmbeds)),
          decoderKeyPaddingMask(std::move(decoderKeyPaddingMask)) {}

    MLMultiArray inputIds;
    MLMultiArray cacheLength;
    MLMultiArray keyCache;
    MLMultiArray valueCache;
    MLMultiArray kvCacheUpdateMask;
    MLMultiArray encoderOutputEmbeds;
    MLMultiArray decoderKeyPaddingMask;
};

}  // namespace murmelo
