#include "platform/model_repository/whisper_checkpoint_converter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/ml/float16.h"
#include "platform/ml/ml_model.h"
#include "platform/ml/safetensors_file.h"
#include "platform/ml/safetensors_stream_writer.h"
#include "platform/model_repository/checkpoint_index.h"
#include "platform/model_repository/checkpoint_json.h"
#include "platform/model_repository/whisper_checkpoint_config.h"

namespace tandro {

namespace fs = std::filesystem;
using murmelo::MLModel;
using murmelo::MLModelConfiguration;
using murmelo::SafetensorsFile;
using murmelo::SafetensorsStreamWriter;
using murmelo::SafetensorsTensor;

namespace {

// model.safetensors, or the shards its index names.
std::vector<fs::path> weightFiles(const fs::path& checkpoint) {
    if (fs::exists(checkpoint / kCheckpointIndexFile)) {
        std::vector<fs::path> files;
        for (const auto& shard : shardsOfCheckpointIndex(readCheckpointJson(checkpoint / kCheckpointIndexFile))) {
            files.push_back(checkpoint / shard);
        }
        return files;
    }
    return {checkpoint / kCheckpointWeightsFile};
}

bool isFloatingType(const std::string& dtype) {
    return dtype == "F32" || dtype == "F16" || dtype == "BF16" || dtype == "F64";
}

// Matrices (and the convolutions and position tables) become half floats, which the runtime
// widens inside its kernels; vectors (biases, layer norms) cost almost nothing and stay float32,
// so their rounding adds nothing to the models' error. Other dtypes are copied.
std::string storedType(const SafetensorsTensor& tensor) {
    if (!isFloatingType(tensor.dtype)) return tensor.dtype;
    return tensor.shape.size() <= 1 ? "F32" : "F16";
}

// One checkpoint tensor that goes into a model.
struct Placement {
    const SafetensorsFile* file = nullptr;
    std::string name;   // in the checkpoint
    std::string local;  // in the model ("encoder.conv1.weight")
    const SafetensorsTensor* tensor = nullptr;
    SafetensorsStreamWriter* target = nullptr;
    std::string dtype;  // stored as
};

// Elements converted at a time: a few megabytes of buffers, whatever the tensor's size.
constexpr std::size_t kChunkElements = std::size_t{1} << 20;

// Converts one tensor piece by piece into its model's weights file, handing the pages of the
// checkpoint read so far back after each piece. `read` hears the checkpoint bytes done after each piece.
void convertTensor(const Placement& p, std::vector<float>& floats, std::vector<std::uint16_t>& halves,
                   const std::function<void(std::size_t)>& read) {
    const SafetensorsTensor& t = *p.tensor;
    const std::size_t count = t.elementCount();
    const std::size_t sourceSize = murmelo::safetensorsDtypeSize(t.dtype);
    if (p.dtype == t.dtype) {
        const std::string_view bytes = p.file->bytesOf(p.name);
        const std::size_t step = kChunkElements * sizeof(float);
        for (std::size_t at = 0; at < bytes.size(); at += step) {
            const std::size_t length = std::min(step, bytes.size() - at);
            p.target->append(bytes.data() + at, length);
            p.file->release(p.name, at + length);
            read(length);
        }
    } else {
        for (std::size_t first = 0; first < count; first += kChunkElements) {
            const std::size_t n = std::min(kChunkElements, count - first);
            p.file->readFloats(p.name, first, n, floats.data());
            if (p.dtype == "F32") {
                p.target->append(floats.data(), n * sizeof(float));
            } else {
                murmelo::floatToHalf(floats.data(), halves.data(), n);
                p.target->append(halves.data(), n * sizeof(std::uint16_t));
            }
            p.file->release(p.name, (first + n) * sourceSize);
            read(n * sourceSize);
        }
    }
    p.file->release(p.name);
}

}  // namespace

void convertWhisperCheckpoint(const fs::path& checkpoint, const fs::path& output,
                              const ConversionProgressHandler& progress) {
    const WhisperCheckpointConfig config = WhisperCheckpointConfig::read(checkpoint);
    const WhisperDimensions& d = config.dimensions;

    // Every weights file mapped, nothing read yet but the headers.
    std::vector<SafetensorsFile> weights;
    for (const auto& file : weightFiles(checkpoint)) {
        weights.push_back(SafetensorsFile::open(file, SafetensorsFile::Residency::onDemand));
    }

    // Where each tensor goes, in the order of the checkpoint's bytes so that they are read front
    // to back. The output projection shares the token embedding; the key projection's bias
    // cancels in the softmax: neither is kept.
    SafetensorsStreamWriter encoder, decoder;
    std::vector<Placement> placements;
    std::uintmax_t totalBytes = 0;
    for (const auto& file : weights) {
        std::vector<const std::pair<const std::string, SafetensorsTensor>*> tensors;
        for (const auto& entry : file.tensors()) tensors.push_back(&entry);
        std::sort(tensors.begin(), tensors.end(), [](auto a, auto b) { return a->second.begin < b->second.begin; });
        for (const auto* entry : tensors) {
            const auto& [name, tensor] = *entry;
            totalBytes += tensor.end - tensor.begin;
            Placement p{&file, name, name, &tensor, nullptr, storedType(tensor)};
            if (p.local.rfind("model.", 0) == 0) p.local = p.local.substr(6);
            if (p.local.rfind("encoder.", 0) == 0) p.target = &encoder;
            else if (p.local.rfind("decoder.", 0) == 0) p.target = &decoder;
            if (!p.target || p.local.find(".k_proj.bias") != std::string::npos) continue;
            p.target->declare(p.local, p.dtype, tensor.shape);
            placements.push_back(std::move(p));
        }
    }

    std::uintmax_t doneBytes = 0;
    auto report = [&](double fraction) {
        if (progress) progress(std::clamp(fraction, 0.0, 1.0));
    };
    report(0.0);
    // The last few percent stand for checking the written models.
    constexpr double kReadShare = 0.95;
    const auto read = [&](std::size_t bytes) {
        doneBytes += bytes;
        if (totalBytes > 0) report(kReadShare * static_cast<double>(doneBytes) / static_cast<double>(totalBytes));
    };

    fs::create_directories(output);
    d.melSpectrogramManifest().write(output / "MelSpectrogram.mlmodelc");
    WhisperDimensions encoderDims = d;
    encoderDims.ffnWidth = config.encoderFfnWidth;
    encoderDims.audioEncoderManifest().write(output / "AudioEncoder.mlmodelc");
    WhisperDimensions decoderDims = d;
    decoderDims.ffnWidth = config.decoderFfnWidth;
    decoderDims.textDecoderManifest().write(output / "TextDecoder.mlmodelc");
    encoder.open(output / "AudioEncoder.mlmodelc" / "weights.safetensors");
    decoder.open(output / "TextDecoder.mlmodelc" / "weights.safetensors");
    std::vector<float> floats(kChunkElements);
    std::vector<std::uint16_t> halves(kChunkElements);
    for (const auto& placement : placements) convertTensor(placement, floats, halves, read);
    encoder.finish();
    decoder.finish();

    for (const auto& name : kCheckpointFilesKeptInModelFolder) {
        if (fs::exists(checkpoint / name)) {
            fs::copy_file(checkpoint / name, output / name, fs::copy_options::overwrite_existing);
        }
    }
    // Loaded once to check them, the weights read only where loading looks at them.
    MLModelConfiguration check;
    check.preloadWeights = false;
    for (const char* name : {"MelSpectrogram", "AudioEncoder", "TextDecoder"}) {
        MLModel::load(output / (std::string(name) + ".mlmodelc"), check);
    }
    report(1.0);
}

}  // namespace tandro
