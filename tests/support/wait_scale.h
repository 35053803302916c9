#pragma once

#include <chrono>

namespace tandro::test {

// How many times longer than usual a test may wait for something outside it to
// happen (a child process, a server, an event). TANDRO_TEST_WAIT_SCALE sets it,
// a number of at least 1 (scripts/sanitize.sh does: a sanitizer slows everything
// down many times); 1 when unset or not such a number. It only stretches limits,
// never what a test checks.
double waitScale();

// `limit` stretched by waitScale().
std::chrono::milliseconds scaledWait(std::chrono::milliseconds limit);
inline int scaledWaitMs(int limitMs) { return static_cast<int>(scaledWait(std::chrono::milliseconds(limitMs)).count()); }

}  // namespace tandro::test
