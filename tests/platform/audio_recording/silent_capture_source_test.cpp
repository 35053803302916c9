#include "platform/audio_recording/silent_capture_source.h"

#include "tests/support/wait_scale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace tandro {
namespace {

// The silence that paces a microphone recorded alone follows its clock: by
// the time the clock has moved on, every sample of that time has been
// delivered, once, in order, each piece stamped where the one before it ended
// (whenever its thread woke), and none ahead of the clock.
TEST(SilentCaptureSourceTest, DeliversSilenceUpToItsClockStampedBackToBack) {
    std::atomic<double> clock{100.0};
    SilentCaptureSource silence(48000.0, [&] { return clock.load(); });
    std::mutex lock;
    std::int64_t delivered = 0;
    double nextAt = 100.0;
    bool zeros = true;
    bool backToBack = true;
    silence.setSink(this, [&](const float* samples, std::size_t count, double capturedAt) {
        std::lock_guard guard(lock);
        for (std::size_t i = 0; i < count; ++i) zeros = zeros && samples[i] == 0.0f;
        backToBack = backToBack && std::fabs(capturedAt - nextAt) < 1e-9;
        nextAt = capturedAt + double(count) / 48000.0;
        delivered += std::int64_t(count);
    });
    silence.start();
    EXPECT_TRUE(silence.isRunning());
    const auto deliveredNow = [&] {
        std::lock_guard guard(lock);
        return delivered;
    };
    for (const double seconds : {1.0, 2.5, 2.5, 7.25}) {
        SCOPED_TRACE(seconds);
        clock = 100.0 + seconds;
        const auto due = std::int64_t(std::llround(seconds * 48000.0));
        const auto deadline = std::chrono::steady_clock::now() + test::scaledWait(std::chrono::seconds(10));
        while (deliveredNow() < due && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(deliveredNow(), due);
    }
    silence.stop();
    EXPECT_FALSE(silence.isRunning());
    std::lock_guard guard(lock);
    EXPECT_EQ(delivered, std::int64_t(7.25 * 48000.0));
    EXPECT_TRUE(zeros);
    EXPECT_TRUE(backToBack);
}

}  // namespace
}  // namespace tandro
