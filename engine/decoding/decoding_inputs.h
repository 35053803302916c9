#pragma once

#include <vector>

#include "engine/decoding/decoding_inputs_type.h"
#include "platform/ml/ml_multi_array.h"

namespace murmelo {

// The text decoder's input state for one window: the current token, the cache length, the
// key-value caches [1, E, 1, S], the alignment weights [S, D], the cache update mask and the
// key padding mask [1, S], and the prefill caches. The arrays are handles: copies share storage.
// Used by one decoding at a time; not locked.
class DecodingInputs : public DecodingInputsType {
public:
    DecodingInputs(std::vector<int> initialPrompt, MLMultiArray inputIds, MLMultiArray cacheLength, MLMultiArray keyCache,
                   MLMultiArray valueCache, MLMultiArray alignmentWeights, MLMultiArray kvCacheUpdateMask,
                   MLMultiArray decoderKeyPaddingMask, MLMultiArray prefillKeyCache, MLMultiArray prefillValueCache);

    std::vector<int>& initialPrompt() override { return initialPrompt_; }
    MLMultiArray& inputIds() override { return inputIds_; }
    MLMultiArray& cacheLength() override { return cacheLength_; }
    MLMultiArray& keyCache() { return keyCache_; }
    MLMultiArray& valueCache() { return valueCache_; }
    MLMultiArray& alignmentWeights() { return alignmentWeights_; }
    MLMultiArray& kvCacheUpdateMask() { return kvCacheUpdateMask_; }
    MLMultiArray& decoderKeyPaddingMask() { return decoderKeyPaddingMask_; }
    MLMultiArray& prefillKeyCache() { return prefillKeyCache_; }
    MLMultiArray& prefillValueCache() { return prefillValueCache_; }

    // Sets the cache length to P and, over positions 0 ..< M, opens the padding mask up to P
    // (0, else -10000) with the single update-mask 1 at P (at M - 1 when P >= M). M is clamped
    // to the masks' length and to 0; the caches are not touched.
    void reset(int prefilledCacheSize, int maxTokenContext) override;

private:
    std::vector<int> initialPrompt_;
    MLMultiArray inputIds_;
    MLMultiArray cacheLength_;
    MLMultiArray keyCache_;
    MLMultiArray valueCache_;
    MLMultiArray alignmentWeights_;
    MLMultiArray kvCacheUpdateMask_;
    MLMultiArray decoderKeyPaddingMask_;
    MLMultiArray prefillKeyCache_;
    MLMultiArray prefillValueCache_;
};

}  // namespace murmelo
