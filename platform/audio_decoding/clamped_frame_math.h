#pragma once

// 64-bit frame and timestamp arithmetic for values a file declares: the sums,
// differences and conversions from seconds stop at the ends of the range instead
// of overflowing (a hostile file can put timestamps anywhere).

#include <cstdint>
#include <limits>

namespace tandro::clamped {

inline std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

inline std::int64_t subtract(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference)) {
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return difference;
}

// `value` truncated toward zero, clamped to the 64-bit range; not a number gives 0.
inline std::int64_t fromDouble(double value) {
    // 2^63: the first double above the range.
    constexpr double kLimit = 9223372036854775808.0;
    if (value != value) return 0;
    if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (value < -kLimit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

}  // namespace tandro::clamped
