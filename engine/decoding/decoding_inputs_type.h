#pragma once

#include <vector>

#include "platform/ml/ml_multi_array.h"

namespace murmelo {

// What the transcribe task needs of the decoder's input state.
class DecodingInputsType {
public:
    virtual ~DecodingInputsType() = default;
    virtual std::vector<int>& initialPrompt() = 0;
    virtual MLMultiArray& inputIds() = 0;
    virtual MLMultiArray& cacheLength() = 0;
    // Prepares the masks for a new window whose cache already holds `prefilledCacheSize`
    // positions, over the first `maxTokenContext` positions.
    virtual void reset(int prefilledCacheSize, int maxTokenContext) = 0;
};

}  // namespace murmelo
