#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace murmelo::Constants {

// Language name to code, in table order: 100 languages, then 12 aliases.
const std::vector<std::pair<std::string, std::string>>& languageCodesByName();
// The 100 distinct codes.
const std::set<std::string>& languageCodeSet();
// The characters trimmed from a special token's text to get a language code.
inline constexpr const char* specialTokenMarkerCharacters = "<|>";
inline constexpr const char* fallbackLanguageCode = "en";
inline constexpr int defaultMaxTokenContext = 224;
inline constexpr int windowSampleCount = 480000;
inline constexpr unsigned defaultMaxReadFrameSize = 1323000;
// Every model the built-in model-support table lists, first occurrence order.
const std::vector<std::string>& fallbackKnownModels();
// Punctuation merged into the following word ("\"'“¡¿([{-") and the preceding word
// ("\"'.。,，!！?？:：”)]}、") when words are timed.
inline constexpr const char* leadingPunctuation = "\"'\u201C\u00A1\u00BF([{-";
inline constexpr const char* trailingPunctuation = "\"'.\u3002,\uFF0C!\uFF01?\uFF1F:\uFF1A\u201D)]}\u3001";

}  // namespace murmelo::Constants
