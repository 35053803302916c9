/*
 * Holds the arrays fed to the decoder and rewinds the cache length and the two masks for a new
 * decoding run. The constructor takes ownership of its arguments by moving them in. A reset leaves
 * the prompt, token input, caches and alignment weights untouched.
 */
#include "engine/decoding/decoding_inputs.h"

#include <algorithm>

namespace murmelo {

namespace {

// Positions along the last dimension of a [1, S] mask.
int maskLength(const MLMultiArray& mask) { return mask.shape().empty() ? 0 : mask.shape().back(); }

// Needs a mask with at least one dimension, because back() on an empty index is undefined. The
// reset keeps to this: a mask without a shape has length 0, so its loop never runs.
std::vector<int> maskIndex(const MLMultiArray& mask, int position) {
    std::vector<int> index(mask.shape().size(), 0);
    index.back() = position;
    return index;
}

}  // namespace

DecodingInputs::DecodingInputs(std::vector<int> initialPrompt, MLMultiArray inputIds, MLMultiArray cacheLength,
                               MLMultiArray keyCache, MLMultiArray valueCache, MLMultiArray alignmentWeights,
                               MLMultiArray kvCacheUpdateMask, MLMultiArray decoderKeyPaddingMask,
                               MLMultiArray prefillKeyCache, MLMultiArray prefillValueCache)
    : initialPrompt_(std::move(initialPrompt)),
      inputIds_(std::move(inputIds)),
      cacheLength_(std::move(cacheLength)),
      keyCache_(std::move(keyCache)),
      valueCache_(std::move(valueCache)),
      alignmentWeights_(std::move(alignmentWeights)),
      kvCacheUpdateMask_(std::move(kvCacheUpdateMask)),
      decoderKeyPaddingMask_(std::move(decoderKeyPaddingMask)),
      prefillKeyCache_(std::move(prefillKeyCache)),
      prefillValueCache_(std::move(prefillValueCache)) {}

void DecodingInputs::reset(int prefilledCacheSize, int maxTokenContext) {
    if (cacheLength_.count() > 0) cacheLength_.setNumber(0, prefilledCacheSize);
    // Never write past the masks, whatever context the caller asks for.
    const int positions = std::clamp(maxTokenContext, 0, std::min(maskLength(kvCacheUpdateMask_), maskLength(decoderKeyPaddingMask_)));
    for (int i = 0; i < positions; ++i) {
        // Positions up to and including the prefilled size are opened in the padding mask. With
        // size 3 and 8 positions, 0 to 3 become 0 and 4 to 7 become -10000.
        if (i <= prefilledCacheSize) {
            decoderKeyPaddingMask_.setNumberAt(maskIndex(decoderKeyPaddingMask_, i), 0.0);
            // Clearing the previous position makes the 1 travel along, so only the last opened
            // position keeps it: position 3 for a prefilled size of 3.
            if (i >= 1) kvCacheUpdateMask_.setNumberAt(maskIndex(kvCacheUpdateMask_, i - 1), 0.0);
            kvCacheUpdateMask_.setNumberAt(maskIndex(kvCacheUpdateMask_, i), 1.0);
        } else {
            decoderKeyPaddingMask_.setNumberAt(maskIndex(decoderKeyPaddingMask_, i), -10000.0);
            kvCacheUpdateMask_.setNumberAt(maskIndex(kvCacheUpdateMask_, i), 0.0);
        }
    }
}

}  // namespace murmelo
