#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/model_repository/whisper_dimensions.h"
#include "tools/small_whisper_dimensions.h"

namespace murmelo::tools {

// The network geometry lives with the checkpoint converter; the generator writes the same layout.
using tandro::WhisperDimensions;

struct TinyModelOptions {
    // Real window and frame geometry with small widths by default.
    WhisperDimensions dimensions = smallWhisperDimensions(32);
    std::uint32_t seed = 1;
    bool withPrefill = true;    // TextDecoderContextPrefill.mlmodelc
    bool withTokenizer = true;  // tokenizer.json and config.json beside the models
};

// Writes a model folder: MelSpectrogram.mlmodelc, AudioEncoder.mlmodelc,
// TextDecoder.mlmodelc, optionally TextDecoderContextPrefill.mlmodelc, and a
// matching tokenizer.json. Weights are random (seeded) and stored as half
// floats. The prefill tables hold what the decoder computes for the prompt
// (start of transcript, language, task) over a silent (all-zero) encoder output.
// Throws on an unsupported vocabulary size or a write failure.
void writeTinyModel(const std::filesystem::path& folder, const TinyModelOptions& options = {});

}  // namespace murmelo::tools
