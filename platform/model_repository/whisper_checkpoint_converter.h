#pragma once

#include <filesystem>
#include <functional>

namespace tandro {

// Hears the fraction (0 to 1) of the checkpoint's weight bytes converted so far.
using ConversionProgressHandler = std::function<void(double fraction)>;

// Turns a public Whisper checkpoint folder into a model folder: MelSpectrogram.mlmodelc,
// AudioEncoder.mlmodelc and TextDecoder.mlmodelc plus copies of config.json,
// generation_config.json, tokenizer.json and tokenizer_config.json where the checkpoint has them.
// The weights are read from model.safetensors, or from the shards that
// model.safetensors.index.json names, and written as half floats (F32 and BF16 tensors are
// converted, F16 tensors kept), so a model folder is about half the size of an F32 checkpoint.
// The decoder's alignment heads come from generation_config.json when it names them, else every
// head of the second half of the decoder layers. Checkpoints of the Whisper families are
// accepted: 80 or 128 mel bins, vocabularies of 51864, 51865 or 51866 tokens.
// Every written model is loaded once to check it. Throws std::runtime_error (or MLError) naming
// what is missing or inconsistent.
void convertWhisperCheckpoint(const std::filesystem::path& checkpoint, const std::filesystem::path& output,
                              const ConversionProgressHandler& progress = {});

}  // namespace tandro
