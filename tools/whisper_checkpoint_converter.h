#pragma once

#include <filesystem>

namespace murmelo::tools {

// Turns a public Whisper checkpoint folder (config.json + model.safetensors,
// optionally generation_config.json and tokenizer files) into a model folder:
// MelSpectrogram.mlmodelc, AudioEncoder.mlmodelc and TextDecoder.mlmodelc plus
// copies of the checkpoint's JSON files. Tensors keep their stored precision.
// The decoder's alignment heads come from generation_config.json when it names
// them, else every head of the second half of the decoder layers.
// Every written model is loaded once to check it. Throws std::runtime_error
// (or MLError) naming what is missing or inconsistent.
void convertWhisperCheckpoint(const std::filesystem::path& checkpoint, const std::filesystem::path& output);

}  // namespace murmelo::tools
