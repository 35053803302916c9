#pragma once

#include <array>
#include <optional>
#include <string>

#include "engine/json_coding.h"

namespace murmelo {

enum class DecodingTask { transcribe, translate };

inline constexpr std::array<DecodingTask, 2> kAllDecodingTasks{DecodingTask::transcribe, DecodingTask::translate};

// "transcribe" or "translate".
std::string toString(DecodingTask task);

// JSON form: {"translate":{}}. Reading needs exactly one key naming a case (other keys are
// ignored); anything else throws std::invalid_argument "Invalid number of keys found,
// expected one.".
MURMELO_JSON_CODING(DecodingTask)

}  // namespace murmelo
