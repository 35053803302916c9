#pragma once

#include <array>
#include <optional>
#include <string>

#include "engine/json_coding.h"

namespace murmelo {

// `vad` splits audio longer than one window at voice-activity boundaries before
// transcribing; `none` (like no strategy) transcribes it as one sequence of windows.
enum class ChunkingStrategy { none, vad };

inline constexpr std::array<ChunkingStrategy, 2> kAllChunkingStrategies{ChunkingStrategy::none, ChunkingStrategy::vad};

std::string toString(ChunkingStrategy strategy);
// Exactly "none" or "vad"; nothing otherwise.
std::optional<ChunkingStrategy> chunkingStrategyFromString(const std::string& text);

// JSON form: the bare text. Reading any other text throws nlohmann::json::exception.
MURMELO_JSON_CODING(ChunkingStrategy)

}  // namespace murmelo
