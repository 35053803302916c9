/*
 * Builds the weight structs of one transformer block part by adding fixed tensor name suffixes to
 * the caller's prefix and passing the shape expected of each tensor along with its name.
 */
#include "platform/ml/transformer_weights.h"

namespace murmelo {

LayerNormWeights LayerNormWeights::load(const SafetensorsFile& file, const std::string& prefix, int width) {
    // Aggregate order matters: the first value fills gamma (the scale), the second beta (the
    // shift).
    return {file.floats(prefix + ".weight", {width}), file.floats(prefix + ".bias", {width})};
}

AttentionWeights AttentionWeights::load(const SafetensorsFile& file, const std::string& prefix, int width) {
    AttentionWeights w;
    // All four projections map width to width, so the head count does not enter the shapes.
    const std::vector<std::int64_t> square{width, width};
    w.queryWeight = file.halfMatrix(prefix + ".q_proj.weight", square);
    w.queryBias = file.floats(prefix + ".q_proj.bias", {width});
    w.keyWeight = file.halfMatrix(prefix + ".k_proj.weight", square);
    w.valueWeight = file.halfMatrix(prefix + ".v_proj.weight", square);
    w.valueBias = file.floats(prefix + ".v_proj.bias", {width});
    w.outWeight = file.halfMatrix(prefix + ".out_proj.weight", square);
    w.outBias = file.floats(prefix + ".out_proj.bias", {width});
    return w;
}

MlpWeights MlpWeights::load(const SafetensorsFile& file, const std::string& prefix, int width, int ffnWidth) {
    MlpWeights w;
    // Shapes are {outputs, inputs}: with width 4 and ffnWidth 16, fc1 is 16 x 4 and fc2 is 4 x 16.
    w.fc1Weight = file.halfMatrix(prefix + ".fc1.weight", {ffnWidth, width});
    w.fc1Bias = file.floats(prefix + ".fc1.bias", {ffnWidth});
    w.fc2Weight = file.halfMatrix(prefix + ".fc2.weight", {width, ffnWidth});
    w.fc2Bias = file.floats(prefix + ".fc2.bias", {width});
    return w;
}

}  // namespace murmelo
