/*
 * Converts between floats and half floats, one value at a time with integer work on the bit
 * patterns, or in bulk. On x86 the bulk functions use F16C for eight values at once when the CPU
 * has it, and the scalar functions convert the rest; otherwise the scalar loop does everything.
 * Both ways round to nearest even, so a finite value converts the same wherever it stands in an
 * array.
 */
#include "platform/ml/float16.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "platform/ml/cpu_features.h"
#define MURMELO_HAS_F16C_PATH 1
#endif

namespace murmelo {

std::uint16_t floatToHalf(float value) {
    std::uint32_t f;
    std::memcpy(&f, &value, sizeof f);
    const std::uint32_t sign = (f >> 16) & 0x8000u;
    const std::uint32_t exponent = (f >> 23) & 0xFFu;
    std::uint32_t mantissa = f & 0x7FFFFFu;

    if (exponent == 0xFF) {  // infinity or NaN
        // A NaN gets the top mantissa bit set: if its payload lay only in the 13 bits shifted out,
        // it would otherwise turn into infinity.
        return static_cast<std::uint16_t>(sign | 0x7C00u | (mantissa ? 0x200u | (mantissa >> 13) : 0u));
    }
    // Moves the exponent from bias 127 to bias 15: 1.0 goes from 127 to 15, and 65536 from 143 to
    // 31, which is past the largest finite half.
    const int halfExponent = static_cast<int>(exponent) - 127 + 15;
    if (halfExponent >= 0x1F) {
        return static_cast<std::uint16_t>(sign | 0x7C00u);  // overflow to infinity
    }
    if (halfExponent <= 0) {
        // Subnormal half or zero.
        if (halfExponent < -10) {
            // Below 2^-25, half of the smallest subnormal, the value rounds to zero and keeps its
            // sign.
            return static_cast<std::uint16_t>(sign);
        }
        mantissa |= 0x800000u;
        // The implicit leading bit is explicit by now, and each step of the exponent below 1 costs
        // one more bit. For 2^-24, halfExponent is -9 and the shift 23, which leaves half = 1.
        const int shift = 14 - halfExponent;
        std::uint32_t half = mantissa >> shift;
        const std::uint32_t remainder = mantissa & ((1u << shift) - 1u);
        const std::uint32_t halfway = 1u << (shift - 1);
        if (remainder > halfway || (remainder == halfway && (half & 1u))) {
            ++half;
        }
        return static_cast<std::uint16_t>(sign | half);
    }
    std::uint32_t half = (static_cast<std::uint32_t>(halfExponent) << 10) | (mantissa >> 13);
    const std::uint32_t remainder = mantissa & 0x1FFFu;
    // A tie goes to the even neighbour: 65520 lies halfway above 0x7BFF, which is odd, so it
    // becomes 0x7C00, infinity.
    if (remainder > 0x1000u || (remainder == 0x1000u && (half & 1u))) {
        ++half;  // may carry into the exponent, which is the correct rounding
    }
    return static_cast<std::uint16_t>(sign | half);
}

float halfToFloat(std::uint16_t bits) {
    const std::uint32_t sign = static_cast<std::uint32_t>(bits & 0x8000u) << 16;
    std::uint32_t exponent = (bits >> 10) & 0x1Fu;
    std::uint32_t mantissa = bits & 0x3FFu;
    std::uint32_t f;
    if (exponent == 0) {
        if (mantissa == 0) {
            f = sign;
        } else {
            // A subnormal half is a normal float, so its mantissa is shifted until the leading bit
            // reaches 0x400. For bits = 1 that takes ten shifts, and the exponent falls from 113
            // to 103, which is 2^-24.
            exponent = 127 - 15 + 1;
            while ((mantissa & 0x400u) == 0) {
                mantissa <<= 1;
                --exponent;
            }
            mantissa &= 0x3FFu;
            f = sign | (exponent << 23) | (mantissa << 13);
        }
    } else if (exponent == 0x1F) {
        f = sign | 0x7F800000u | (mantissa << 13);
    } else {
        f = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float value;
    std::memcpy(&value, &f, sizeof value);
    return value;
}

#ifdef MURMELO_HAS_F16C_PATH
namespace {

// The target attribute lets this function alone use these instructions; call it only after
// f16cAvailable() returned true, as other CPUs would fault.
__attribute__((target("avx,f16c"))) void halfToFloatF16C(const std::uint16_t* source, float* target,
                                                         std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        _mm256_storeu_ps(target + i, _mm256_cvtph_ps(half));
    }
    for (; i < count; ++i) {
        target[i] = halfToFloat(source[i]);
    }
}

__attribute__((target("avx,f16c"))) void floatToHalfF16C(const float* source, std::uint16_t* target,
                                                         std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i half = _mm256_cvtps_ph(_mm256_loadu_ps(source + i), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), half);
    }
    for (; i < count; ++i) {
        target[i] = floatToHalf(source[i]);
    }
}

bool f16cAvailable() {
    static const bool has = cpuHasF16C();
    return has;
}

}  // namespace
#endif

void halfToFloat(const std::uint16_t* source, float* target, std::size_t count) {
#ifdef MURMELO_HAS_F16C_PATH
    if (f16cAvailable()) {
        halfToFloatF16C(source, target, count);
        return;
    }
#endif
    for (std::size_t i = 0; i < count; ++i) {
        target[i] = halfToFloat(source[i]);
    }
}

void floatToHalf(const float* source, std::uint16_t* target, std::size_t count) {
#ifdef MURMELO_HAS_F16C_PATH
    if (f16cAvailable()) {
        floatToHalfF16C(source, target, count);
        return;
    }
#endif
    for (std::size_t i = 0; i < count; ++i) {
        target[i] = floatToHalf(source[i]);
    }
}

}  // namespace murmelo
