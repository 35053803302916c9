#pragma once

#include <cstddef>
#include <cstdint>

namespace murmelo {

// IEEE 754 half precision, stored as its 16 raw bits. Conversions round to
// nearest even; values beyond the half range become infinities.
std::uint16_t floatToHalf(float value);
float halfToFloat(std::uint16_t bits);

// A half-precision scalar (its raw bits), for arrays of half floats.
struct Float16 {
    std::uint16_t bits = 0;

    Float16() = default;
    explicit Float16(float value) : bits(floatToHalf(value)) {}
    explicit operator float() const { return halfToFloat(bits); }
    friend bool operator==(Float16 a, Float16 b) { return a.bits == b.bits; }
};

// Bulk conversions; use the CPU's conversion instructions when it has them.
void halfToFloat(const std::uint16_t* source, float* target, std::size_t count);
void floatToHalf(const float* source, std::uint16_t* target, std::size_t count);

}  // namespace murmelo
