#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/model_repository/whisper_dimensions.h"

namespace murmelo::tools {

// The tensors of a Whisper checkpoint in the model hub's public layout, by name and shape: the
// encoder's, then the decoder's (the tied output projection is not stored).
std::vector<std::pair<std::string, std::vector<std::int64_t>>> whisperCheckpointTensors(
    const tandro::WhisperDimensions& dimensions);

// Writes config.json and model.safetensors of a checkpoint of `dimensions` holding uniform random
// F32 weights (as the public small and medium checkpoints store them) into `folder`, tensor by
// tensor, so that checkpoints of gigabytes are written with a few megabytes of memory. The
// numbers mean nothing: the checkpoint is for measuring conversion, not for running. Throws
// std::runtime_error or MLError when a file cannot be written.
void writeRandomWhisperCheckpoint(const std::filesystem::path& folder, const tandro::WhisperDimensions& dimensions,
                                  std::uint32_t seed = 1);

}  // namespace murmelo::tools
