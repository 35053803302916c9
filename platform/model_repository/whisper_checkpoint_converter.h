#pragma once

#include <filesystem>
#include <functional>

namespace tandro {

// Hears the fraction (0 to 1) of the checkpoint's weight bytes converted so far.
using ConversionProgressHandler = std::function<void(double fraction)>;

// Turns a public Whisper checkpoint folder into a model folder: MelSpectrogram.mlmodelc,
// AudioEncoder.mlmodelc and TextDecoder.mlmodelc plus copies of config.json,
// generation_config.json, tokenizer.json and tokenizer_config.json where the checkpoint has them.
// config.json (and generation_config.json) are checked first (WhisperCheckpointConfig). The
// weights are read from model.safetensors, or from the shards that model.safetensors.index.json
// names, tensor by tensor from a mapping that is handed back behind the reader, and written
// straight into the models' weights files: matrices as half floats (F32, F64 and BF16 converted,
// F16 kept), vectors (biases, layer norms) as float32. Memory use stays a few tens of megabytes
// whatever the checkpoint's size, and a model folder is about half the size of an F32 checkpoint.
// The decoder's alignment heads come from generation_config.json when it names them, else every
// head of the second half of the decoder layers.
// Every written model is loaded once to check it. Throws CheckpointConfigError for a checkpoint
// JSON file that cannot be trusted, std::runtime_error (or MLError) naming what else is missing or
// inconsistent, and whatever `progress` throws (it is called between pieces of work, so throwing
// from it stops the conversion).
void convertWhisperCheckpoint(const std::filesystem::path& checkpoint, const std::filesystem::path& output,
                              const ConversionProgressHandler& progress = {});

}  // namespace tandro
