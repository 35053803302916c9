#pragma once

#include <QApplication>

#include <chrono>
#include <functional>

namespace tandro::test {

// The process's QApplication, created on first use with the offscreen platform
// (tests run headless). Call from the test's thread, which is the main thread.
QApplication& qtApp();

// Runs the Qt event loop until `done` answers true or `limit` (stretched by
// waitScale()) passes; answers whether `done` became true. For waiting on queued
// main-thread work, not on time.
bool processEventsUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace tandro::test
