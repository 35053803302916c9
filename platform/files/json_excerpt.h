#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace tandro {

// A short description of a JSON value for an error message: a number, true, false or null as
// written, a string quoted and cut to `maxChars` characters, and "an array" or "an object" for
// containers. Whatever a document from disk or the network holds, the message stays short.
std::string jsonExcerpt(const nlohmann::json& value, std::size_t maxChars = 40);

// `text` cut to `maxChars` bytes (at a character boundary), with "..." when it was cut.
std::string textExcerpt(const std::string& text, std::size_t maxChars = 40);

}  // namespace tandro
