#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/model_repository/whisper_dimensions.h"

namespace murmelo::tools {

// The network geometry as a checkpoint's config.json states it: d_model, the layer, head and
// feed-forward counts of both sides, num_mel_bins, vocab_size, max_source_positions and
// max_target_positions. Writers add their other keys to it.
nlohmann::json whisperConfigJson(const tandro::WhisperDimensions& dimensions);

// Writes `json` indented by two spaces with a closing newline. Throws std::runtime_error when the
// file cannot be written.
void writeJsonFile(const std::filesystem::path& file, const nlohmann::json& json);

}  // namespace murmelo::tools
