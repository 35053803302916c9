#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "platform/ml/float16.h"

namespace murmelo::kernels {

// n values drawn evenly from [low, high), the same for the same seed.
inline std::vector<float> randomValues(std::size_t n, float low, float high, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(low, high);
    std::vector<float> values(n);
    for (auto& v : values) v = value(random);
    return values;
}

inline std::vector<std::uint16_t> toHalf(const std::vector<float>& values) {
    std::vector<std::uint16_t> half(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) half[i] = floatToHalf(values[i]);
    return half;
}

}  // namespace murmelo::kernels
