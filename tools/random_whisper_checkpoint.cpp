/*
 * Builds a checkpoint folder filled with pseudo-random floats without holding the weights in
 * memory. One list of names and shapes drives both passes: the first declares the tensors so that
 * the header can be written, the second appends their values in the same order. Changing that list
 * between the passes would put bytes under the wrong names.
 */
#include "tools/random_whisper_checkpoint.h"

#include <algorithm>

#include "platform/ml/safetensors_stream_writer.h"
#include "tools/whisper_config_json.h"

namespace murmelo::tools {

namespace fs = std::filesystem;
using Shape = std::vector<std::int64_t>;

std::vector<std::pair<std::string, Shape>> whisperCheckpointTensors(const tandro::WhisperDimensions& d) {
    std::vector<std::pair<std::string, Shape>> tensors;
    const std::int64_t w = d.width;
    auto add = [&](const std::string& name, Shape shape) { tensors.emplace_back(name, std::move(shape)); };
    auto norm = [&](const std::string& prefix) {
        add(prefix + ".weight", {w});
        add(prefix + ".bias", {w});
    };
    // Keys get no bias, so an attention block adds seven tensors, not eight.
    auto attention = [&](const std::string& prefix) {
        for (const char* projection : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
            add(prefix + "." + projection + ".weight", {w, w});
            if (std::string(projection) != "k_proj") add(prefix + "." + projection + ".bias", {w});
        }
    };
    // Linear weights are shaped output by input: fc1 widens from w to ffn and fc2 narrows back.
    auto mlp = [&](const std::string& prefix, std::int64_t ffn) {
        add(prefix + ".fc1.weight", {ffn, w});
        add(prefix + ".fc1.bias", {ffn});
        add(prefix + ".fc2.weight", {w, ffn});
        add(prefix + ".fc2.bias", {w});
    };
    add("model.encoder.conv1.weight", {w, d.melBins, 3});
    add("model.encoder.conv1.bias", {w});
    add("model.encoder.conv2.weight", {w, w, 3});
    add("model.encoder.conv2.bias", {w});
    add("model.encoder.embed_positions.weight", {d.encoderFrames, w});
    for (int l = 0; l < d.encoderLayers; ++l) {
        const std::string p = "model.encoder.layers." + std::to_string(l);
        attention(p + ".self_attn");
        norm(p + ".self_attn_layer_norm");
        mlp(p, d.ffnWidth);
        norm(p + ".final_layer_norm");
    }
    norm("model.encoder.layer_norm");
    add("model.decoder.embed_tokens.weight", {d.vocabulary, w});
    add("model.decoder.embed_positions.weight", {d.positions, w});
    for (int l = 0; l < d.decoderLayers; ++l) {
        const std::string p = "model.decoder.layers." + std::to_string(l);
        attention(p + ".self_attn");
        norm(p + ".self_attn_layer_norm");
        attention(p + ".encoder_attn");
        norm(p + ".encoder_attn_layer_norm");
        mlp(p, d.ffnWidth);
        norm(p + ".final_layer_norm");
    }
    norm("model.decoder.layer_norm");
    return tensors;
}

void writeRandomWhisperCheckpoint(const fs::path& folder, const tandro::WhisperDimensions& d, std::uint32_t seed) {
    fs::create_directories(folder);
    writeJsonFile(folder / "config.json", whisperConfigJson(d));
    const auto tensors = whisperCheckpointTensors(d);
    // A safetensors file starts with a header giving the place of its tensors, so all of them are
    // declared before the file is opened for data.
    SafetensorsStreamWriter writer;
    writer.setMetadata("format", "pt");
    for (const auto& [name, shape] : tensors) writer.declare(name, "F32", shape);
    writer.open(folder / "model.safetensors");
    // A xorshift generator: cheap enough that writing gigabytes is bounded by the disk.
    std::uint32_t state = seed == 0 ? 1 : seed;
    // About a million floats, 4 MiB, reused for all tensors. An embedding of 51865 x 384 =
    // 19916160 values goes out as 18 full chunks and one of 1041792.
    std::vector<float> chunk(1 << 20);
    for (const auto& [name, shape] : tensors) {
        std::size_t count = 1;
        for (auto dimension : shape) count *= static_cast<std::size_t>(dimension);
        while (count > 0) {
            const std::size_t n = std::min(count, chunk.size());
            for (std::size_t i = 0; i < n; ++i) {
                // A xorshift state of 0 would stay 0 for ever; the start value is never 0 and
                // these steps cannot reach it from another value. The state runs on across chunks
                // and tensors.
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                // Scales the 32-bit state to roughly -0.05 to 0.05: a state of 2^31 gives 0.
                chunk[i] = static_cast<float>(state) * (0.1f / 4294967296.0f) - 0.05f;
            }
            writer.append(chunk.data(), n * sizeof(float));
            count -= n;
        }
    }
    writer.finish();
}

}  // namespace murmelo::tools
