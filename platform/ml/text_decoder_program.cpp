#include "platform/ml/text_decoder_program.h"

#include <algorithm>
#include <cmath>

#include "platform/ml/ml_error.h"
#include "platform/ml/ml_kernels.h"

namespace murmelo {

TextDecoderProgram::TextDecoderProgram(const ModelManifest& manifest, const SafetensorsFile& weights)
    : width_(manifest.dimension("width")),
      heads_(manifest.dimension("heads")),
      ffnWidth_(manifest.dimension("ffnWidth")),
      vocabulary_(manifest.dimension("vocabulary")),
      cacheLength_(manifest.dimension("maxTokenContext")),
      positionCount_(manifest.dimension("positions")),
      encoderFrames_(manifest.dimension("encoderFrames")) {
    const int layerCount = manifest.dimension("layers");
    if (width_ % heads_ != 0) throw MLError("Model manifest: width must be a multiple of heads");
    const int e = layerCount * width_;
    requireFeature(manifest, true, "input_ids", {1});
    requireFeature(manifest, true, "cache_length", {1});
    requireFeature(manifest, true, "key_cache", {1, e, 1, cacheLength_});
    requireFeature(manifest, true, "value_cache", {1, e, 1, cacheLength_});
    requireFeature(manifest, true, "kv_cache_update_mask", {1, cacheLength_});
    requireFeature(manifest, true, "encoder_output_embeds", {1, width_, 1, encoderFrames_});
    requireFeature(manifest, true, "decoder_key_padding_mask", {1, cacheLength_});
    requireFeature(manifest, false, "logits", {1, 1, vocabulary_});
    requireFeature(manifest, false, "key_cache_updates", {1, e, 1, 1});
    requireFeature(manifest, false, "value_cache_updates", {1, e, 1, 1});

    if (const auto it = manifest.dimensions.find("alignmentHeads"); it != manifest.dimensions.end()) {
        if (!it->second.is_array()) throw MLError("Model manifest: alignmentHeads must be a list of [layer, head]");
        for (const auto& pair : it->second) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() || !pair[1].is_number_integer() ||
                pair[0].get<int>() < 0 || pair[0].get<int>() >= layerCount || pair[1].get<int>() < 0 ||
                pair[1].get<int>() >= heads_) {
                throw MLError("Model manifest: alignmentHeads entry " + pair.dump() + " is not a [layer, head] of this model");
            }
            alignmentHeads_.emplace_back(pair[0].get<int>(), pair[1].get<int>());
        }
    }
    if (manifest.output("alignment_heads_weights")) {
        requireFeature(manifest, false, "alignment_heads_weights", {1, encoderFrames_});
        if (alignmentHeads_.empty()) throw MLError("Model manifest: alignment_heads_weights is declared without alignmentHeads");
        outputsAlignment_ = true;
    }

    tokenEmbedding_ = weights.floats("decoder.embed_tokens.weight", {vocabulary_, width_});
    positions_ = weights.floats("decoder.embed_positions.weight", {positionCount_, width_});
    for (int l = 0; l < layerCount; ++l) {
        const std::string prefix = "decoder.layers." + std::to_string(l);
        layers_.push_back(Layer{LayerNormWeights::load(weights, prefix + ".self_attn_layer_norm", width_),
                                AttentionWeights::load(weights, prefix + ".self_attn", width_),
                                LayerNormWeights::load(weights, prefix + ".encoder_attn_layer_norm", width_),
                                AttentionWeights::load(weights, prefix + ".encoder_attn", width_),
                                LayerNormWeights::load(weights, prefix + ".final_layer_norm", width_),
                                MlpWeights::load(weights, prefix, width_, ffnWidth_)});
    }
    finalNorm_ = LayerNormWeights::load(weights, "decoder.layer_norm", width_);
}

EncoderContext TextDecoderProgram::computeContext(const MLMultiArray& encoderOutput) const {
    const std::vector<float> embeds = kernels::readFloats(encoderOutput);  // [width, frames]
    const std::size_t w = static_cast<std::size_t>(width_);
    const std::size_t frames = static_cast<std::size_t>(encoderFrames_);
    std::vector<float> framesByWidth(frames * w);
    for (std::size_t c = 0; c < w; ++c) {
        for (std::size_t f = 0; f < frames; ++f) framesByWidth[f * w + c] = embeds[c * frames + f];
    }
    EncoderContext context;
    for (const Layer& layer : layers_) {
        std::vector<float> keys(frames * w), values(frames * w);
        kernels::linear(framesByWidth.data(), encoderFrames_, width_, layer.cross.keyWeight.data(), nullptr, width_, keys.data());
        kernels::linear(framesByWidth.data(), encoderFrames_, width_, layer.cross.valueWeight.data(),
                        layer.cross.valueBias.data(), width_, values.data());
        context.keys.push_back(std::move(keys));
        context.values.push_back(std::move(values));
    }
    return context;
}

std::map<std::string, std::vector<float>> TextDecoderProgram::run(const std::map<std::string, MLMultiArray>& inputs) const {
    const double tokenValue = inputs.at("input_ids").number(0);
    const double positionValue = inputs.at("cache_length").number(0);
    if (!(tokenValue >= 0 && tokenValue < vocabulary_)) {
        throw MLError("Prediction input 'input_ids' holds token " + std::to_string(static_cast<long long>(tokenValue)) +
                      ", outside the vocabulary of " + std::to_string(vocabulary_));
    }
    if (!(positionValue >= 0 && positionValue < std::min(positionCount_, cacheLength_))) {
        throw MLError("Prediction input 'cache_length' holds position " +
                      std::to_string(static_cast<long long>(positionValue)) + ", outside 0..<" +
                      std::to_string(std::min(positionCount_, cacheLength_)));
    }
    const auto token = static_cast<std::size_t>(tokenValue);
    const auto position = static_cast<std::size_t>(positionValue);
    const std::size_t w = static_cast<std::size_t>(width_);
    const std::size_t s = static_cast<std::size_t>(cacheLength_);
    const int headWidth = width_ / heads_;
    const float scale = 1.0f / std::sqrt(static_cast<float>(headWidth));

    const std::vector<float> keyCache = kernels::readFloats(inputs.at("key_cache"));
    const std::vector<float> valueCache = kernels::readFloats(inputs.at("value_cache"));
    const std::vector<float> updateMask = kernels::readFloats(inputs.at("kv_cache_update_mask"));
    const std::vector<float> padding = kernels::readFloats(inputs.at("decoder_key_padding_mask"));
    const MLMultiArray& encoderOutput = inputs.at("encoder_output_embeds");
    const auto context = contextCache_.lookup(encoderOutput, [&] { return computeContext(encoderOutput); });

    std::vector<float> x(w);
    for (std::size_t c = 0; c < w; ++c) x[c] = tokenEmbedding_[token * w + c] + positions_[position * w + c];

    std::vector<float> keyUpdates(layers_.size() * w), valueUpdates(layers_.size() * w);
    std::vector<float> alignment(static_cast<std::size_t>(encoderFrames_), 0.0f);
    std::vector<float> normed(w), q(w), k(w), v(w), attended(w), projected(w), expanded(static_cast<std::size_t>(ffnWidth_));
    std::vector<float> keys(w * s), values(w * s), scores(std::max(s, static_cast<std::size_t>(encoderFrames_)));

    for (std::size_t l = 0; l < layers_.size(); ++l) {
        const Layer& layer = layers_[l];
        // Self-attention over the cache, with this step's key and value at the updated positions.
        kernels::layerNorm(x.data(), 1, width_, layer.selfNorm.gamma.data(), layer.selfNorm.beta.data(), normed.data());
        kernels::linear(normed.data(), 1, width_, layer.self.queryWeight.data(), layer.self.queryBias.data(), width_, q.data());
        kernels::linear(normed.data(), 1, width_, layer.self.keyWeight.data(), nullptr, width_, k.data());
        kernels::linear(normed.data(), 1, width_, layer.self.valueWeight.data(), layer.self.valueBias.data(), width_, v.data());
        std::copy(k.begin(), k.end(), keyUpdates.begin() + static_cast<std::ptrdiff_t>(l * w));
        std::copy(v.begin(), v.end(), valueUpdates.begin() + static_cast<std::ptrdiff_t>(l * w));
        std::copy(keyCache.begin() + static_cast<std::ptrdiff_t>(l * w * s),
                  keyCache.begin() + static_cast<std::ptrdiff_t>((l + 1) * w * s), keys.begin());
        std::copy(valueCache.begin() + static_cast<std::ptrdiff_t>(l * w * s),
                  valueCache.begin() + static_cast<std::ptrdiff_t>((l + 1) * w * s), values.begin());
        for (std::size_t j = 0; j < s; ++j) {
            if (updateMask[j] != 0.0f) {
                for (std::size_t c = 0; c < w; ++c) {
                    keys[c * s + j] = k[c];
                    values[c * s + j] = v[c];
                }
            }
        }
        for (int h = 0; h < heads_; ++h) {
            const std::size_t row = static_cast<std::size_t>(h) * headWidth;
            kernels::gemvTransposed(keys.data() + row * s, headWidth, cacheLength_, cacheLength_, q.data() + row, scale,
                                    scores.data());
            for (std::size_t j = 0; j < s; ++j) scores[j] += padding[j];
            kernels::softmaxRows(scores.data(), 1, cacheLength_);
            kernels::gemv(values.data() + row * s, headWidth, cacheLength_, cacheLength_, scores.data(), 1.0f,
                          attended.data() + row);
        }
        kernels::linear(attended.data(), 1, width_, layer.self.outWeight.data(), layer.self.outBias.data(), width_, projected.data());
        for (std::size_t c = 0; c < w; ++c) x[c] += projected[c];

        // Cross-attention over the encoder frames, keys and values from the context.
        kernels::layerNorm(x.data(), 1, width_, layer.crossNorm.gamma.data(), layer.crossNorm.beta.data(), normed.data());
        kernels::linear(normed.data(), 1, width_, layer.cross.queryWeight.data(), layer.cross.queryBias.data(), width_, q.data());
        const float* crossKeys = context->keys[l].data();
        const float* crossValues = context->values[l].data();
        for (int h = 0; h < heads_; ++h) {
            const std::size_t column = static_cast<std::size_t>(h) * headWidth;
            kernels::gemv(crossKeys + column, encoderFrames_, headWidth, width_, q.data() + column, scale, scores.data());
            kernels::softmaxRows(scores.data(), 1, encoderFrames_);
            if (outputsAlignment_ &&
                std::find(alignmentHeads_.begin(), alignmentHeads_.end(), std::make_pair(static_cast<int>(l), h)) !=
                    alignmentHeads_.end()) {
                const float share = 1.0f / static_cast<float>(alignmentHeads_.size());
                for (int f = 0; f < encoderFrames_; ++f) alignment[static_cast<std::size_t>(f)] += scores[static_cast<std::size_t>(f)] * share;
            }
            kernels::gemvTransposed(crossValues + column, encoderFrames_, headWidth, width_, scores.data(), 1.0f,
                                    attended.data() + column);
        }
        kernels::linear(attended.data(), 1, width_, layer.cross.outWeight.data(), layer.cross.outBias.data(), width_, projected.data());
        for (std::size_t c = 0; c < w; ++c) x[c] += projected[c];

        kernels::layerNorm(x.data(), 1, width_, layer.mlpNorm.gamma.data(), layer.mlpNorm.beta.data(), normed.data());
        kernels::linear(normed.data(), 1, width_, layer.mlp.fc1Weight.data(), layer.mlp.fc1Bias.data(), ffnWidth_, expanded.data());
        kernels::gelu(expanded.data(), expanded.size());
        kernels::linear(expanded.data(), 1, ffnWidth_, layer.mlp.fc2Weight.data(), layer.mlp.fc2Bias.data(), width_, projected.data());
        for (std::size_t c = 0; c < w; ++c) x[c] += projected[c];
    }
    kernels::addFlops(4.0 * static_cast<double>(layers_.size()) * w * (s + static_cast<std::size_t>(encoderFrames_)));
    kernels::layerNorm(x.data(), 1, width_, finalNorm_.gamma.data(), finalNorm_.beta.data(), normed.data());
    std::vector<float> logits(static_cast<std::size_t>(vocabulary_));
    kernels::linear(normed.data(), 1, width_, tokenEmbedding_.data(), nullptr, vocabulary_, logits.data());

    std::map<std::string, std::vector<float>> outputs{{"logits", std::move(logits)},
                                                      {"key_cache_updates", std::move(keyUpdates)},
                                                      {"value_cache_updates", std::move(valueUpdates)}};
    if (outputsAlignment_) outputs.emplace("alignment_heads_weights", std::move(alignment));
    return outputs;
}

}  // namespace murmelo
