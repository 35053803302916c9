/*
 * Reads the wait factor from the environment once and multiplies test time limits by it.
 */
#include "tests/support/wait_scale.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace tandro::test {

double waitScale() {
    static const double scale = [] {
        const char* text = std::getenv("TANDRO_TEST_WAIT_SCALE");
        if (text == nullptr) return 1.0;
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        // `end` must reach the end of the text, so "2x" falls back to 1, as do "0.5" and "nan".
        if (end == text || *end != '\0' || !std::isfinite(value) || value < 1.0 || value > 1000.0) return 1.0;
        return value;
    }();
    return scale;
}

std::chrono::milliseconds scaledWait(std::chrono::milliseconds limit) {
    return std::chrono::milliseconds(std::llround(double(limit.count()) * waitScale()));
}

}  // namespace tandro::test
