#include "platform/audio_recording/clock_follower.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace tandro {
namespace {

// A 1 kHz tone from a device whose crystal is off by `ppm`, in 10 ms pieces stamped on the steady
// clock (with a few milliseconds of unevenness), through the follower for `seconds`: the output's
// count keeps to the stamps, and the tone goes on without a click (no step between two samples
// larger than the tone's own).
TEST(ClockFollowerTest, TheCountFollowsTheStampsWithoutAClick) {
    struct Case {
        double ppm;
        double seconds;
    };
    for (const Case c : {Case{0.0, 60.0}, Case{-300.0, 600.0}, Case{300.0, 600.0}, Case{1500.0, 600.0}}) {
        SCOPED_TRACE(c.ppm);
        constexpr double rate = 16000.0;
        const double trueRate = rate * (1.0 + c.ppm * 1e-6);
        ClockFollower follower(rate, 0.0);
        std::vector<float> piece(160), out;
        const double tone = 2.0 * std::numbers::pi * 1000.0 / rate;
        double largestStep = 0.0, worstLag = 0.0;
        float previous = 0.0f;
        std::size_t checked = 0;
        std::uint32_t noise = 7;
        for (std::int64_t first = 0; double(first) / trueRate < c.seconds; first += 160) {
            for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = 0.5f * float(std::sin(tone * double(first + std::int64_t(i))));
            noise = noise * 1664525u + 1013904223u;
            const double uneven = double(noise >> 8) / double(1u << 24) * 0.004;
            follower.follow(piece.data(), piece.size(), double(first + 160) / trueRate + uneven, out);
            for (; checked < out.size(); ++checked) {
                if (checked > 0) largestStep = std::max(largestStep, double(std::fabs(out[checked] - previous)));
                previous = out[checked];
            }
            // After the first minute the count is within 20 ms of the capture times.
            if (double(first) / trueRate > 60.0) {
                worstLag = std::max(worstLag, std::fabs(double(first + 160) / trueRate - double(follower.produced()) / rate));
            }
        }
        EXPECT_LT(worstLag, 0.02) << "the count against the capture times";
        // A 1 kHz tone at 0.5 moves at most 0.5 * 2π * 1000 / 16000 ≈ 0.196 between two samples.
        EXPECT_LT(largestStep, 0.5 * tone * 1.01) << "a click";
        if (c.ppm == 0.0) {
            EXPECT_NEAR(follower.ratio(), 1.0, 1e-4);
        }
    }
}

}  // namespace
}  // namespace tandro
