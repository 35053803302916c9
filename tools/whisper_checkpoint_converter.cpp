/*
 * Turns a checkpoint folder into the engine's three model folders. The sizes come from config.json
 * and go into the manifests; the tensors are sorted by name prefix into an encoder and a decoder
 * file with their bytes unchanged. The last step loads the results, so an inconsistency between
 * sizes and tensors surfaces here and not at first use.
 */
#include "tools/whisper_checkpoint_converter.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/ml/ml_model.h"
#include "platform/ml/safetensors_file.h"
#include "platform/ml/safetensors_writer.h"
#include "tools/whisper_dimensions.h"

namespace murmelo::tools {

namespace fs = std::filesystem;

namespace {

// Both a missing file and a syntax error become a std::runtime_error that names the file.
nlohmann::json readJson(const fs::path& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("Checkpoint file not found at " + file.string());
    try {
        return nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(file.string() + " is not valid JSON (" + e.what() + ")");
    }
}

// The key is tested first because indexing a const JSON object with an absent key is undefined.
// Zero, negative and fractional numbers are refused along with missing ones.
int configValue(const nlohmann::json& config, const char* key) {
    if (!config.contains(key) || !config[key].is_number_integer() || config[key].get<int>() <= 0) {
        throw std::runtime_error(std::string("config.json has no positive integer \"") + key + "\"");
    }
    return config[key].get<int>();
}

}  // namespace

void convertWhisperCheckpoint(const fs::path& checkpoint, const fs::path& output) {
    // All sizes are read before the output folder is created, so a bad config.json leaves nothing
    // half written.
    const nlohmann::json config = readJson(checkpoint / "config.json");
    WhisperDimensions d;
    d.width = configValue(config, "d_model");
    d.encoderLayers = configValue(config, "encoder_layers");
    d.decoderLayers = configValue(config, "decoder_layers");
    d.encoderHeads = configValue(config, "encoder_attention_heads");
    d.decoderHeads = configValue(config, "decoder_attention_heads");
    d.melBins = configValue(config, "num_mel_bins");
    d.vocabulary = configValue(config, "vocab_size");
    d.encoderFrames = configValue(config, "max_source_positions");
    // The encoder halves the mel frames: 1500 positions stand for 3000 frames.
    d.frames = 2 * d.encoderFrames;
    d.positions = configValue(config, "max_target_positions");
    // The cache length is capped at 224 and never exceeds the decoder's positions: 448 gives 224,
    // 100 gives 100.
    d.maxTokenContext = std::min(224, d.positions);
    const int encoderFfn = configValue(config, "encoder_ffn_dim");
    const int decoderFfn = configValue(config, "decoder_ffn_dim");

    if (fs::exists(checkpoint / "generation_config.json")) {
        const auto generation = readJson(checkpoint / "generation_config.json");
        if (generation.contains("alignment_heads") && generation["alignment_heads"].is_array()) {
            for (const auto& pair : generation["alignment_heads"]) {
                if (pair.is_array() && pair.size() == 2) d.alignmentHeads.emplace_back(pair[0].get<int>(), pair[1].get<int>());
            }
        }
    }
    // With 4 decoder layers of 6 heads this takes layers 2 and 3, 12 heads; a single layer halves
    // to 0 and is itself used.
    if (d.alignmentHeads.empty()) {
        for (int layer = d.decoderLayers / 2; layer < d.decoderLayers; ++layer)
            for (int head = 0; head < d.decoderHeads; ++head) d.alignmentHeads.emplace_back(layer, head);
    }

    const SafetensorsFile weights = SafetensorsFile::open(checkpoint / "model.safetensors");
    SafetensorsWriter encoder, decoder;
    for (const auto& [name, tensor] : weights.tensors()) {
        std::string local = name;
        // model.encoder.conv1.weight becomes encoder.conv1.weight. The bytes are still fetched
        // under the full name.
        if (local.rfind("model.", 0) == 0) local = local.substr(6);
        SafetensorsWriter* target = nullptr;
        if (local.rfind("encoder.", 0) == 0) target = &encoder;
        else if (local.rfind("decoder.", 0) == 0) target = &decoder;
        if (!target) continue;  // the output projection shares the token embedding
        if (local.find(".k_proj.bias") != std::string::npos) continue;  // cancels in the softmax
        target->addRaw(local, tensor.dtype, tensor.shape, weights.rawBytes(name));
    }

    fs::create_directories(output);
    d.melSpectrogramManifest().write(output / "MelSpectrogram.mlmodelc");
    // The two halves may differ in feed-forward width, but the dimensions hold only one, so each
    // manifest is written from its own copy.
    WhisperDimensions encoderDims = d;
    encoderDims.ffnWidth = encoderFfn;
    encoderDims.audioEncoderManifest().write(output / "AudioEncoder.mlmodelc");
    encoder.write(output / "AudioEncoder.mlmodelc" / "weights.safetensors");
    WhisperDimensions decoderDims = d;
    decoderDims.ffnWidth = decoderFfn;
    decoderDims.textDecoderManifest().write(output / "TextDecoder.mlmodelc");
    decoder.write(output / "TextDecoder.mlmodelc" / "weights.safetensors");

    for (const auto& entry : fs::directory_iterator(checkpoint)) {
        if (entry.path().extension() == ".json") {
            // Overwriting lets a conversion be repeated into the same folder.
            fs::copy_file(entry.path(), output / entry.path().filename(), fs::copy_options::overwrite_existing);
        }
    }
    for (const char* name : {"MelSpectrogram", "AudioEncoder", "TextDecoder"}) {
        MLModel::load(output / (std::string(name) + ".mlmodelc"));
    }
}

}  // namespace murmelo::tools
