#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tandro {

// The small JSON files of a checkpoint (config.json, generation_config.json, the shard index)
// are a few kilobytes to a few hundred; anything far larger or nested deeper than any of them is
// not one of them and is refused before it costs memory or stack.
inline constexpr std::size_t kMaxCheckpointJsonBytes = 4u << 20;
inline constexpr int kMaxCheckpointJsonDepth = 16;

// Parses `text` as the checkpoint file `fileName` (named in errors). Throws CheckpointConfigError
// (malformed) when it is not JSON, is nested deeper than kMaxCheckpointJsonDepth or is longer than
// kMaxCheckpointJsonBytes.
nlohmann::json parseCheckpointJson(std::string_view text, const std::string& fileName);

// Reads at most kMaxCheckpointJsonBytes + 1 bytes of `file` and parses them. Throws
// CheckpointConfigError: unreadable when it is missing or cannot be read; malformed as
// parseCheckpointJson (also when it is longer than the cap).
nlohmann::json readCheckpointJson(const std::filesystem::path& file);

}  // namespace tandro
