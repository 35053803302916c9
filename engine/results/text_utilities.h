#pragma once

#include <string>
#include <vector>

namespace murmelo::TextUtilities {

// How well the tokens compress: the byte count of the ids laid out as little-endian 32-bit
// values, divided by the byte count of their zlib compression. Repetitive decodings compress
// well and score high. +infinity (with a debug line) when compression fails.
float compressionRatio(const std::vector<int>& tokens);
// The same over the text's UTF-8 bytes.
float compressionRatio(const std::string& text);

}  // namespace murmelo::TextUtilities
