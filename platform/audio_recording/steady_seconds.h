#pragma once

#include <chrono>

namespace tandro {

// Now on the steady clock, in seconds: the clock capture times are given on
// when a source is given no clock of its own.
inline double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace tandro
