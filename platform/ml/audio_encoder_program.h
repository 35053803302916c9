#pragma once

#include <atomic>
#include <vector>

#include "platform/ml/model_program.h"
#include "platform/ml/safetensors_file.h"
#include "platform/ml/transformer_weights.h"

namespace murmelo {

// The Whisper audio encoder: two convolutions with GELU (the second halves the
// frame rate), learned positions, pre-norm transformer layers and a final norm.
// Input [1, melBins, 1, frames]; output [1, width, 1, frames / 2].
class AudioEncoderProgram : public ModelProgram {
public:
    AudioEncoderProgram(const ModelManifest& manifest, const SafetensorsFile& weights);
    Outputs run(const std::map<std::string, MLMultiArray>& inputs,
                const MLPredictionOptions& options) const override;

private:
    struct Layer {
        LayerNormWeights attentionNorm;
        AttentionWeights attention;
        LayerNormWeights mlpNorm;
        MlpWeights mlp;
    };
    // x[rows] += the learned positions of those rows.
    void addPositions(float* x, int first, int rows) const;

    SafetensorsFile weights_;
    // Runs under way: the first maps the weights in, the last lets them go, so
    // that between windows the encoder holds no weight pages.
    mutable std::atomic<int> runs_{0};
    int melBins_, frames_, outputFrames_, width_, heads_, ffnWidth_;
    HalfMatrix conv1Weight_, conv2Weight_;  // [width, in * 3]
    std::vector<float> conv1Bias_, conv2Bias_;
    // [outputFrames, width]: half floats where they lie in the weights file,
    // floats when the file stores another type.
    HalfMatrix halfPositions_;
    std::vector<float> positions_;
    std::vector<Layer> layers_;
    LayerNormWeights finalNorm_;
};

}  // namespace murmelo
