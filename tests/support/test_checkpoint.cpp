/*
 * Builds a checkpoint in memory by repackaging a generated tiny model. The generator writes to a
 * temporary folder; the encoder and decoder tensors are then renamed and dealt out to shard
 * writers, whose bytes join the JSON files in the returned map. The contents are held as strings,
 * so the result stays valid after the folder is removed.
 */
#include "tests/support/test_checkpoint.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/ml/safetensors_file.h"
#include "platform/ml/safetensors_writer.h"
#include "tests/support/temp_dir.h"
#include "tools/tiny_model_generator.h"

namespace tandro::test {

namespace fs = std::filesystem;

std::map<std::string, std::string> makeTestCheckpoint(const TestCheckpointOptions& options) {
    murmelo::tools::TinyModelOptions tiny;
    auto& d = tiny.dimensions;
    d.width = options.width;
    d.encoderLayers = d.decoderLayers = options.layers;
    d.encoderHeads = d.decoderHeads = options.heads;
    d.ffnWidth = options.ffnWidth;
    d.melBins = options.melBins;
    d.vocabulary = options.vocabulary;
    d.alignmentHeads = {{options.layers - 1, 0}};
    tiny.seed = options.seed;
    tiny.withPrefill = false;
    TempDir generated;
    murmelo::tools::writeTinyModel(generated.path(), tiny);

    // Zero or a negative count also means one shard.
    const int shardCount = std::max(1, options.shards);
    std::vector<murmelo::SafetensorsWriter> shards(static_cast<std::size_t>(shardCount));
    std::map<std::string, std::string> files;
    nlohmann::json weightMap = nlohmann::json::object();
    auto shardName = [&](int index) {
        if (shardCount == 1) return std::string("model.safetensors");
        char name[64];
        // Shard numbers in names start at 1: index 0 of 2 gives model-00001-of-00002.safetensors.
        std::snprintf(name, sizeof name, "model-%05d-of-%05d.safetensors", index + 1, shardCount);
        return std::string(name);
    };
    int next = 0;
    auto add = [&](const std::string& name, const murmelo::SafetensorsFile& file, const std::string& source) {
        // Tensors go round the shards in turn, and the count carries on from encoder to decoder:
        // with 3 shards the fourth tensor is back in shard 0.
        const int index = next++ % shardCount;
        const auto& tensor = file.tensor(source);
        auto& writer = shards[static_cast<std::size_t>(index)];
        // The bytes are labelled F16 without conversion, so this branch relies on the generated
        // file storing 16-bit floats.
        if (options.float16) writer.addRaw(name, "F16", tensor.shape, file.rawBytes(source));
        else writer.addFloat32(name, tensor.shape, file.floats(source));
        // Must be the same name the shard gets in `files`, or the index would point at a file that
        // is not there.
        weightMap[name] = shardName(index);
    };
    for (const char* part : {"AudioEncoder", "TextDecoder"}) {
        const auto file = murmelo::SafetensorsFile::open(generated / (std::string(part) + ".mlmodelc") / "weights.safetensors");
        for (const auto& [name, tensor] : file.tensors()) add("model." + name, file, name);
        // The token embedding is stored a second time as the output projection, so both names
        // carry equal weights.
        if (std::string(part) == "TextDecoder") add("proj_out.weight", file, "decoder.embed_tokens.weight");
    }
    for (int i = 0; i < shardCount; ++i) files[shardName(i)] = shards[static_cast<std::size_t>(i)].bytes();
    if (shardCount > 1) {
        files["model.safetensors.index.json"] =
            nlohmann::json{{"metadata", {{"total_size", 0}}}, {"weight_map", weightMap}}.dump();
    }

    // The dimensions come from the same `d` the weights were generated with, which keeps config
    // and tensor shapes in agreement.
    files["config.json"] = nlohmann::json{{"d_model", d.width},
                                           {"encoder_layers", d.encoderLayers},
                                           {"decoder_layers", d.decoderLayers},
                                           {"encoder_attention_heads", d.encoderHeads},
                                           {"decoder_attention_heads", d.decoderHeads},
                                           {"encoder_ffn_dim", d.ffnWidth},
                                           {"decoder_ffn_dim", d.ffnWidth},
                                           {"num_mel_bins", d.melBins},
                                           {"vocab_size", d.vocabulary},
                                           {"max_source_positions", 1500},
                                           {"max_target_positions", 448},
                                           {"torch_dtype", options.float16 ? "float16" : "float32"}}
                               .dump();
    // Names head 1 of the last layer, while the generator was given head 0, so the two settings
    // can be told apart.
    files["generation_config.json"] = nlohmann::json{{"alignment_heads", {{options.layers - 1, 1}}}}.dump();
    files["tokenizer.json"] = readFile(generated / "tokenizer.json");
    if (options.tokenizerConfig) files["tokenizer_config.json"] = R"({"model_max_length":1024})";
    return files;
}

}  // namespace tandro::test
