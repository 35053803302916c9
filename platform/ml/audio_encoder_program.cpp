#include "platform/ml/audio_encoder_program.h"

#include <algorithm>

#include "platform/ml/ml_error.h"
#include "platform/ml/ml_kernels.h"

namespace murmelo {

AudioEncoderProgram::AudioEncoderProgram(const ModelManifest& manifest, const SafetensorsFile& weights)
    : melBins_(manifest.dimension("melBins")),
      frames_(manifest.dimension("frames")),
      outputFrames_((frames_ + 1) / 2),
      width_(manifest.dimension("width")),
      heads_(manifest.dimension("heads")),
      ffnWidth_(manifest.dimension("ffnWidth")) {
    const int layerCount = manifest.dimension("layers");
    if (width_ % heads_ != 0) throw MLError("Model manifest: width must be a multiple of heads");
    requireFeature(manifest, true, "melspectrogram_features", {1, melBins_, 1, frames_});
    requireFeature(manifest, false, "encoder_output_embeds", {1, width_, 1, outputFrames_});
    conv1Weight_ = weights.halfMatrix("encoder.conv1.weight", {width_, melBins_, 3});
    conv1Bias_ = weights.floats("encoder.conv1.bias", {width_});
    conv2Weight_ = weights.halfMatrix("encoder.conv2.weight", {width_, width_, 3});
    conv2Bias_ = weights.floats("encoder.conv2.bias", {width_});
    positions_ = weights.floats("encoder.embed_positions.weight", {outputFrames_, width_});
    for (int l = 0; l < layerCount; ++l) {
        const std::string prefix = "encoder.layers." + std::to_string(l);
        layers_.push_back(Layer{LayerNormWeights::load(weights, prefix + ".self_attn_layer_norm", width_),
                                AttentionWeights::load(weights, prefix + ".self_attn", width_),
                                LayerNormWeights::load(weights, prefix + ".final_layer_norm", width_),
                                MlpWeights::load(weights, prefix, width_, ffnWidth_)});
    }
    finalNorm_ = LayerNormWeights::load(weights, "encoder.layer_norm", width_);
}

std::map<std::string, std::vector<float>> AudioEncoderProgram::run(const std::map<std::string, MLMultiArray>& inputs) const {
    const std::vector<float> mel = kernels::readFloats(inputs.at("melspectrogram_features"));  // [melBins, frames]
    const std::size_t w = static_cast<std::size_t>(width_);
    // Scratch memory of this run only: returned when the run ends, so a loaded
    // model holds little beyond its weights between windows. Buffers are reused
    // across stages (the convolutions' unfolded frames in `expanded`, the first
    // convolution's output in `attended`) to keep the peak low.
    const int t = outputFrames_;
    const std::size_t size = static_cast<std::size_t>(t) * w;
    const auto floats = [](std::size_t count) { return std::make_unique_for_overwrite<float[]>(count); };
    Workspace workspace{floats(size), floats(size), floats(3 * size),
                        floats(static_cast<std::size_t>(std::max(frames_, t)) * w),
                        floats(std::max({static_cast<std::size_t>(frames_) * melBins_ * 3, size * 3,
                                         static_cast<std::size_t>(t) * std::max(ffnWidth_, 2 * width_)}))};

    // First convolution (kernel 3, padding 1) as a matrix product over unfolded frames.
    float* unfolded = workspace.expanded.get();
    kernels::parallelRows(frames_, 256, [&](int begin, int end) {
        for (int frame = begin; frame < end; ++frame) {
            float* row = unfolded + static_cast<std::size_t>(frame) * melBins_ * 3;
            for (int c = 0; c < melBins_; ++c) {
                for (int j = 0; j < 3; ++j) {
                    const int source = frame + j - 1;
                    row[c * 3 + j] = source >= 0 && source < frames_ ? mel[static_cast<std::size_t>(c) * frames_ + source] : 0.0f;
                }
            }
        }
    });
    float* hidden = workspace.attended.get();
    kernels::linear(unfolded, frames_, {{&conv1Weight_, conv1Bias_.data()}}, hidden, kernels::LinearResult::storeGelu);

    // Second convolution, stride 2.
    kernels::parallelRows(t, 128, [&](int begin, int end) {
        for (int f = begin; f < end; ++f) {
            float* row = unfolded + static_cast<std::size_t>(f) * w * 3;
            for (int j = 0; j < 3; ++j) {
                const int source = 2 * f + j - 1;
                const float* in = source >= 0 && source < frames_ ? hidden + static_cast<std::size_t>(source) * w : nullptr;
                for (std::size_t c = 0; c < w; ++c) row[c * 3 + j] = in ? in[c] : 0.0f;
            }
        }
    });
    float* x = workspace.x.get();
    kernels::linear(unfolded, t, {{&conv2Weight_, conv2Bias_.data()}}, x, kernels::LinearResult::storeGelu);
    kernels::parallelRows(t, 128, [&](int begin, int end) {
        for (std::size_t i = static_cast<std::size_t>(begin) * w; i < static_cast<std::size_t>(end) * w; ++i) x[i] += positions_[i];
    });

    // Each layer adds its attention and its MLP to x in place (the products'
    // residual form). Queries, keys and values come out of one product side by
    // side in each row of `qkv`.
    float* normed = workspace.normed.get();
    float* qkv = workspace.qkv.get();
    float* attended = workspace.attended.get();
    float* expanded = workspace.expanded.get();
    for (const Layer& layer : layers_) {
        kernels::layerNorm(x, t, width_, layer.attentionNorm.gamma.data(), layer.attentionNorm.beta.data(), normed);
        const AttentionWeights& a = layer.attention;
        kernels::linear(normed, t, {{&a.queryWeight, a.queryBias.data()}, {&a.keyWeight, nullptr}, {&a.valueWeight, a.valueBias.data()}},
                        qkv);
        // `expanded` is free until the MLP.
        kernels::attention(qkv, t, qkv + w, qkv + 2 * w, t, width_, heads_, attended, 3 * width_, expanded);
        kernels::linear(attended, t, {{&a.outWeight, a.outBias.data()}}, x, kernels::LinearResult::addTo);

        kernels::layerNorm(x, t, width_, layer.mlpNorm.gamma.data(), layer.mlpNorm.beta.data(), normed);
        kernels::linear(normed, t, {{&layer.mlp.fc1Weight, layer.mlp.fc1Bias.data()}}, expanded, kernels::LinearResult::storeGelu);
        kernels::linear(expanded, t, {{&layer.mlp.fc2Weight, layer.mlp.fc2Bias.data()}}, x, kernels::LinearResult::addTo);
    }
    kernels::layerNorm(x, t, width_, finalNorm_.gamma.data(), finalNorm_.beta.data(), normed);

    // [frames, width] to the output's [width, frames], in blocks of channels
    // so that the reads of each frame stay within a cache line or two.
    std::vector<float> output(size);
    kernels::parallelRows(width_, 16, [&](int begin, int end) {
        for (int f = 0; f < t; ++f) {
            const float* in = normed + static_cast<std::size_t>(f) * w;
            for (int c = begin; c < end; ++c) output[static_cast<std::size_t>(c) * t + f] = in[c];
        }
    });
    return {{"encoder_output_embeds", std::move(output)}};
}

}  // namespace murmelo
