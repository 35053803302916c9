#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace tandro {

// A whole-number member of a stored JSON object: an integer that fits in 64
// bits, or a number with a zero fraction part within that range. Nothing when
// the member is missing, of another type or out of range, so reading a damaged
// file never converts an out-of-range number.
std::optional<std::int64_t> integerMember(const nlohmann::json& object, const char* key);

}  // namespace tandro
