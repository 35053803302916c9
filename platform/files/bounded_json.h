#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tandro {

// JSON from disk or the network is parsed only within limits: nlohmann recurses
// once per level when a value is copied, compared or written, so a file nested a
// hundred thousand levels deep would overflow the stack long after it was read.
// No file Tandro writes or reads comes anywhere near this depth.
inline constexpr int kMaxJsonDepth = 64;

// Why a text was refused: too long, nested too deeply or not JSON at all. The
// message names the cause, never the text itself.
class BoundedJsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses `text`, refusing it (BoundedJsonError) when it is longer than `maxBytes`,
// opens an object or array deeper than `maxDepth` levels, or is not JSON.
nlohmann::json parseBoundedJson(std::string_view text, std::size_t maxBytes, int maxDepth = kMaxJsonDepth);

// As parseBoundedJson, but returns a discarded value (`is_discarded()`) instead of
// throwing, for readers that treat every refusal alike.
nlohmann::json parseBoundedJsonOrDiscarded(std::string_view text, std::size_t maxBytes, int maxDepth = kMaxJsonDepth);

// Reads at most `maxBytes` + 1 bytes of `file` (one more tells a file at the cap
// from a longer one) and parses them as parseBoundedJson does. A file that cannot
// be opened or read throws std::system_error; a refused one BoundedJsonError.
nlohmann::json readBoundedJsonFile(const std::filesystem::path& file, std::size_t maxBytes,
                                   int maxDepth = kMaxJsonDepth);

// Reads at most `maxBytes` + 1 bytes of `file`: the whole file when it is within
// the cap, so a caller can tell a longer file by the size. Throws std::system_error
// when the file cannot be opened or read.
std::string readFileUpTo(const std::filesystem::path& file, std::size_t maxBytes);

}  // namespace tandro
