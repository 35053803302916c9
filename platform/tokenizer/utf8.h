#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tandro::utf8 {

// Turns bytes into valid UTF-8, replacing every ill-formed sequence by U+FFFD using the
// "maximal subpart" rule (one replacement per maximal prefix of a valid sequence).
std::string decodeLossy(std::string_view bytes);

// The code points of valid UTF-8 text (ill-formed bytes become U+FFFD each).
std::vector<char32_t> codePoints(std::string_view text);

// Appends the UTF-8 form of one code point.
void append(std::string& text, char32_t codePoint);

// Byte length of the UTF-8 sequence that starts with this lead byte (1 for stray bytes).
std::size_t sequenceLength(unsigned char lead);

}  // namespace tandro::utf8
