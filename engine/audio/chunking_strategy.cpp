/*
 * Maps a ChunkingStrategy to its text and back, and builds the JSON form on those same two
 * functions so that the spellings cannot drift apart.
 */
#include "engine/audio/chunking_strategy.h"

namespace murmelo {

std::string toString(ChunkingStrategy strategy) { return strategy == ChunkingStrategy::vad ? "vad" : "none"; }

std::optional<ChunkingStrategy> chunkingStrategyFromString(const std::string& text) {
    if (text == "none") return ChunkingStrategy::none;
    if (text == "vad") return ChunkingStrategy::vad;
    return std::nullopt;
}

namespace {

template <typename Json>
void writeJson(Json& json, const ChunkingStrategy& strategy) {
    json = toString(strategy);
}

template <typename Json>
void readJson(const Json& json, ChunkingStrategy& strategy) {
    auto parsed = chunkingStrategyFromString(json_coding::asString(json, "chunkingStrategy"));
    // Matching is exact, so "VAD" ends up here; the throw comes before the assignment and leaves
    // the caller's strategy unchanged.
    if (!parsed) {
        throw nlohmann::json::other_error::create(501, "Cannot initialize ChunkingStrategy from invalid String value " + json.dump(), &json);
    }
    strategy = *parsed;
}

}  // namespace

MURMELO_JSON_CODING_DEFINE(ChunkingStrategy)

}  // namespace murmelo
