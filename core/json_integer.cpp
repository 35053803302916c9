/*
 * Reads a whole number from a JSON member by its stored number type, checking the range before
 * each narrowing conversion.
 */
#include "core/json_integer.h"

#include <cmath>
#include <limits>

namespace tandro {

std::optional<std::int64_t> integerMember(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    // The library's integer test is also true for unsigned values, which must go through the range
    // check below.
    if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<std::int64_t>();
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(value);
        }
        return std::nullopt;
    }
    if (found->is_number_float()) {
        // A whole number written with a fraction part (12.0) is still that number.
        const double value = found->get<double>();
        // The bound lies below 2^63 (about 9.22e18), so the cast cannot overflow; 12.5 fails the
        // truncation test.
        if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e18) {
            return static_cast<std::int64_t>(value);
        }
    }
    return std::nullopt;
}

}  // namespace tandro
