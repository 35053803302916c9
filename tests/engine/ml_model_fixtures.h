/*
 * Writes miniature model folders that tests can load without shipping real models. A manifest
 * declares the kind, dimensions and array features of a model, and the encoder also gets a weights
 * file whose tensor shapes follow from the same dimensions. Sizes are parameters, so that a test
 * can keep them small, but the manifest and the tensors have to change together.
 */
#pragma once

// Small model folders written by the tests themselves, through the runtime's
// own manifest and weights writers.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ml/model_manifest.h"
#include "platform/ml/safetensors_writer.h"

namespace murmelo::test {

inline MLFeatureDescription arrayFeature(const std::string& name, std::vector<int> shape, MLMultiArrayDataType type) {
    MLFeatureDescription d;
    d.name = name;
    d.type = MLFeatureType::multiArray;
    d.multiArrayConstraint = MLMultiArrayConstraint{std::move(shape), type};
    return d;
}

// A mel front end for windows of `windowSamples` samples.
inline void writeMelModel(const std::filesystem::path& folder, int melBins = 80, int windowSamples = 480000) {
    ModelManifest m;
    m.kind = "melSpectrogram";
    m.dimensions = {{"melBins", melBins}, {"windowSamples", windowSamples}};
    m.inputs = {arrayFeature("audio", {windowSamples}, MLMultiArrayDataType::Float32)};
    // One frame stands for 160 samples, so the default window of 480000 gives 3000 frames. The
    // division drops any remainder.
    m.outputs = {arrayFeature("melspectrogram_features", {1, melBins, 1, windowSamples / 160}, MLMultiArrayDataType::Float16)};
    m.write(folder);
}

// A one-layer encoder with deterministic small weights: [1, melBins, 1, frames] -> [1, width, 1, frames / 2].
inline void writeEncoderModel(const std::filesystem::path& folder, int melBins, int frames, int width) {
    ModelManifest m;
    m.kind = "audioEncoder";
    m.dimensions = {{"melBins", melBins}, {"frames", frames}, {"width", width}, {"layers", 1}, {"heads", 1}, {"ffnWidth", 2 * width}};
    m.inputs = {arrayFeature("melspectrogram_features", {1, melBins, 1, frames}, MLMultiArrayDataType::Float16)};
    m.outputs = {arrayFeature("encoder_output_embeds", {1, width, 1, frames / 2}, MLMultiArrayDataType::Float16)};
    // Must stay the same name as the file written at the end of this function.
    m.weights = "weights.safetensors";
    m.write(folder);

    // A fixed start value makes every run write the same weights. The state carries over from
    // tensor to tensor, so adding or reordering an add call changes all tensors after it.
    std::uint32_t state = 12345;
    auto values = [&](std::size_t count, float scale, float offset = 0.0f) {
        std::vector<float> v(count);
        for (auto& x : v) {
            state = state * 1664525u + 1013904223u;
            // The shift leaves 24 bits, which a float holds exactly, and the division maps them to
            // [0, 1). Values therefore lie in [offset - scale / 2, offset + scale / 2): a scale of
            // 0.5 gives -0.25 up to 0.25.
            x = offset + scale * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
        }
        return v;
    };
    SafetensorsWriter w;
    const std::int64_t c = width, f = 2 * width;
    auto add = [&](const std::string& name, std::vector<std::int64_t> shape, float scale, float offset = 0.0f) {
        std::size_t count = 1;
        for (auto d : shape) count *= static_cast<std::size_t>(d);
        w.addFloat32(name, shape, values(count, scale, offset));
    };
    add("encoder.conv1.weight", {c, melBins, 3}, 0.5f);
    add("encoder.conv1.bias", {c}, 0.1f);
    add("encoder.conv2.weight", {c, c, 3}, 0.5f);
    add("encoder.conv2.bias", {c}, 0.1f);
    // One position per output frame, so the length has to match the frames / 2 of the declared
    // output.
    add("encoder.embed_positions.weight", {frames / 2, c}, 0.2f);
    const std::string p = "encoder.layers.0";
    for (const char* norm : {".self_attn_layer_norm", ".final_layer_norm"}) {
        // Normalization weights are centred on 1, between 0.95 and 1.05, so they scale their input
        // only slightly.
        add(p + norm + ".weight", {c}, 0.1f, 1.0f);
        add(p + norm + ".bias", {c}, 0.1f);
    }
    for (const char* proj : {".q_proj", ".k_proj", ".v_proj", ".out_proj"}) {
        add(p + ".self_attn" + proj + ".weight", {c, c}, 0.5f);
        add(p + ".self_attn" + proj + ".bias", {c}, 0.1f);
    }
    // Weight shapes put the output size first: fc1 widens from c to f, and fc2 narrows back to c.
    add(p + ".fc1.weight", {f, c}, 0.5f);
    add(p + ".fc1.bias", {f}, 0.1f);
    add(p + ".fc2.weight", {c, f}, 0.5f);
    add(p + ".fc2.bias", {c}, 0.1f);
    add("encoder.layer_norm.weight", {c}, 0.1f, 1.0f);
    add("encoder.layer_norm.bias", {c}, 0.1f);
    w.write(folder / "weights.safetensors");
}

}  // namespace murmelo::test
