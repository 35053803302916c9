#pragma once

#include <cstddef>
#include <cstdint>

namespace murmelo {

// IEEE 754 half precision, stored as its 16 raw bits. Conversions round to
// nearest even; values beyond the half range become infinities.
std::uint16_t floatToHalf(float value);
float halfToFloat(std::uint16_t bits);

// Bulk conversions; use the CPU's conversion instructions when it has them.
void halfToFloat(const std::uint16_t* source, float* target, std::size_t count);
void floatToHalf(const float* source, std::uint16_t* target, std::size_t count);

}  // namespace murmelo
