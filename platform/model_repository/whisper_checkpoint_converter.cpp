#include "platform/model_repository/whisper_checkpoint_converter.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/ml/ml_model.h"
#include "platform/ml/safetensors_file.h"
#include "platform/ml/safetensors_writer.h"
#include "platform/model_repository/checkpoint_index.h"
#include "platform/model_repository/whisper_dimensions.h"

namespace tandro {

namespace fs = std::filesystem;
using murmelo::MLModel;
using murmelo::SafetensorsFile;
using murmelo::SafetensorsWriter;

namespace {

nlohmann::json readJson(const fs::path& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("Checkpoint file not found at " + file.string());
    try {
        return nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(file.string() + " is not valid JSON (" + e.what() + ")");
    }
}

int configValue(const nlohmann::json& config, const char* key) {
    if (!config.contains(key) || !config[key].is_number_integer() || config[key].get<int>() <= 0) {
        throw std::runtime_error(std::string("config.json has no positive integer \"") + key + "\"");
    }
    return config[key].get<int>();
}

// model.safetensors, or the shards its index names.
std::vector<fs::path> weightFiles(const fs::path& checkpoint) {
    if (fs::exists(checkpoint / kCheckpointIndexFile)) {
        std::vector<fs::path> files;
        for (const auto& shard : shardsOfCheckpointIndex(readJson(checkpoint / kCheckpointIndexFile))) {
            files.push_back(checkpoint / shard);
        }
        return files;
    }
    return {checkpoint / kCheckpointWeightsFile};
}

bool isFloatingType(const std::string& dtype) { return dtype == "F32" || dtype == "BF16" || dtype == "F64"; }

}  // namespace

void convertWhisperCheckpoint(const fs::path& checkpoint, const fs::path& output,
                              const ConversionProgressHandler& progress) {
    const nlohmann::json config = readJson(checkpoint / kCheckpointConfigFile);
    WhisperDimensions d;
    d.width = configValue(config, "d_model");
    d.encoderLayers = configValue(config, "encoder_layers");
    d.decoderLayers = configValue(config, "decoder_layers");
    d.encoderHeads = configValue(config, "encoder_attention_heads");
    d.decoderHeads = configValue(config, "decoder_attention_heads");
    d.melBins = configValue(config, "num_mel_bins");
    d.vocabulary = configValue(config, "vocab_size");
    d.encoderFrames = configValue(config, "max_source_positions");
    d.frames = 2 * d.encoderFrames;
    d.positions = configValue(config, "max_target_positions");
    d.maxTokenContext = std::min(224, d.positions);
    const int encoderFfn = configValue(config, "encoder_ffn_dim");
    const int decoderFfn = configValue(config, "decoder_ffn_dim");
    if (d.melBins != 80 && d.melBins != 128) {
        throw std::runtime_error("config.json names " + std::to_string(d.melBins) + " mel bins; Whisper models use 80 or 128");
    }
    if (d.vocabulary < 51864 || d.vocabulary > 51866) {
        throw std::runtime_error("config.json names a vocabulary of " + std::to_string(d.vocabulary) +
                                 " tokens; Whisper models use 51864, 51865 or 51866");
    }

    if (fs::exists(checkpoint / "generation_config.json")) {
        const auto generation = readJson(checkpoint / "generation_config.json");
        if (generation.contains("alignment_heads") && generation["alignment_heads"].is_array()) {
            for (const auto& pair : generation["alignment_heads"]) {
                if (pair.is_array() && pair.size() == 2 && pair[0].is_number_integer() && pair[1].is_number_integer()) {
                    d.alignmentHeads.emplace_back(pair[0].get<int>(), pair[1].get<int>());
                }
            }
        }
    }
    if (d.alignmentHeads.empty()) {
        for (int layer = d.decoderLayers / 2; layer < d.decoderLayers; ++layer)
            for (int head = 0; head < d.decoderHeads; ++head) d.alignmentHeads.emplace_back(layer, head);
    }

    const std::vector<fs::path> files = weightFiles(checkpoint);
    std::uintmax_t totalBytes = 0;
    for (const auto& file : files) {
        std::error_code error;
        const auto size = fs::file_size(file, error);
        if (error) throw std::runtime_error("Checkpoint file not found at " + file.string());
        totalBytes += size;
    }
    std::uintmax_t doneBytes = 0;
    auto report = [&](double fraction) {
        if (progress) progress(std::clamp(fraction, 0.0, 1.0));
    };
    report(0.0);

    // The last few percent stand for writing and checking the model files.
    constexpr double kReadShare = 0.95;
    SafetensorsWriter encoder, decoder;
    for (const auto& file : files) {
        const SafetensorsFile weights = SafetensorsFile::open(file);
        for (const auto& [name, tensor] : weights.tensors()) {
            doneBytes += tensor.end - tensor.begin;
            std::string local = name;
            if (local.rfind("model.", 0) == 0) local = local.substr(6);
            SafetensorsWriter* target = nullptr;
            if (local.rfind("encoder.", 0) == 0) target = &encoder;
            else if (local.rfind("decoder.", 0) == 0) target = &decoder;
            // The output projection shares the token embedding; the key projection's bias cancels
            // in the softmax.
            if (target && local.find(".k_proj.bias") == std::string::npos) {
                if (isFloatingType(tensor.dtype)) {
                    target->addFloat16(local, tensor.shape, weights.floats(name));
                } else {
                    target->addRaw(local, tensor.dtype, tensor.shape, weights.rawBytes(name));
                }
            }
            if (totalBytes > 0) report(kReadShare * static_cast<double>(doneBytes) / static_cast<double>(totalBytes));
        }
    }

    fs::create_directories(output);
    d.melSpectrogramManifest().write(output / "MelSpectrogram.mlmodelc");
    WhisperDimensions encoderDims = d;
    encoderDims.ffnWidth = encoderFfn;
    encoderDims.audioEncoderManifest().write(output / "AudioEncoder.mlmodelc");
    encoder.write(output / "AudioEncoder.mlmodelc" / "weights.safetensors");
    WhisperDimensions decoderDims = d;
    decoderDims.ffnWidth = decoderFfn;
    decoderDims.textDecoderManifest().write(output / "TextDecoder.mlmodelc");
    decoder.write(output / "TextDecoder.mlmodelc" / "weights.safetensors");

    for (const auto& name : kCheckpointFilesKeptInModelFolder) {
        if (fs::exists(checkpoint / name)) {
            fs::copy_file(checkpoint / name, output / name, fs::copy_options::overwrite_existing);
        }
    }
    for (const char* name : {"MelSpectrogram", "AudioEncoder", "TextDecoder"}) {
        MLModel::load(output / (std::string(name) + ".mlmodelc"));
    }
    report(1.0);
}

}  // namespace tandro
