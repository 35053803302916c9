#pragma once

#include <string>
#include <vector>

#include "platform/ml/safetensors_file.h"

namespace murmelo {

// Weights of the transformer blocks shared by the audio encoder and the text
// decoder, read from a safetensors file under the usual Whisper tensor names.
struct LayerNormWeights {
    std::vector<float> gamma;
    std::vector<float> beta;

    static LayerNormWeights load(const SafetensorsFile& file, const std::string& prefix, int width);
};

struct AttentionWeights {
    std::vector<float> queryWeight, queryBias;
    std::vector<float> keyWeight;  // keys carry no bias: it would cancel in the softmax
    std::vector<float> valueWeight, valueBias;
    std::vector<float> outWeight, outBias;

    static AttentionWeights load(const SafetensorsFile& file, const std::string& prefix, int width);
};

struct MlpWeights {
    std::vector<float> fc1Weight, fc1Bias, fc2Weight, fc2Bias;

    static MlpWeights load(const SafetensorsFile& file, const std::string& prefix, int width, int ffnWidth);
};

}  // namespace murmelo
