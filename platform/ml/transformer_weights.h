#pragma once

#include <string>
#include <vector>

#include "platform/ml/safetensors_file.h"

namespace murmelo {

// Weights of the transformer blocks shared by the audio encoder and the text
// decoder, read from a safetensors file under the usual Whisper tensor names.
// Matrices stay half floats (in the mapped file); the small vectors are floats.
struct LayerNormWeights {
    std::vector<float> gamma;
    std::vector<float> beta;

    static LayerNormWeights load(const SafetensorsFile& file, const std::string& prefix, int width);
};

struct AttentionWeights {
    HalfMatrix queryWeight;
    std::vector<float> queryBias;
    HalfMatrix keyWeight;  // keys carry no bias: it would cancel in the softmax
    HalfMatrix valueWeight;
    std::vector<float> valueBias;
    HalfMatrix outWeight;
    std::vector<float> outBias;

    static AttentionWeights load(const SafetensorsFile& file, const std::string& prefix, int width);
};

struct MlpWeights {
    HalfMatrix fc1Weight;
    std::vector<float> fc1Bias;
    HalfMatrix fc2Weight;
    std::vector<float> fc2Bias;

    static MlpWeights load(const SafetensorsFile& file, const std::string& prefix, int width, int ffnWidth);
};

}  // namespace murmelo
