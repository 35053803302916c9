#include "platform/audio_recording/capture_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace tandro {
namespace {

// A 48 kHz device on a clock of its own, read in pieces of 10 ms that reach
// the reader a little after their last sample, unevenly; a clock that
// stamps each piece as it arrives must give the true time of its first sample.
TEST(CaptureClockTest, StampsAreTheTrueCaptureTimesHoweverLateThePiecesAreRead) {
    constexpr double kRate = 48000.0;
    constexpr std::int64_t kPiece = 480;
    constexpr double kLatency = 0.005;  // the device's input latency, as it reports it
    struct Case {
        const char* name;
        double skew = 1.0;           // the device's true rate / its nominal rate
        double seconds = 20.0;
        double heldFrom = -1.0;      // pieces made from here to `heldTo` arrive at `heldTo`, all at once
        double heldTo = -1.0;
        double lostFrom = -1.0;      // pieces made from here to `lostTo` never come; the reader
        double lostTo = -1.0;        // counts them lost when the next one is in
        double within = 0.002;  // the least lateness creeps up between the earliest arrivals
    };
    const Case cases[] = {
        {"steady pace, uneven arrivals"},
        {"a reader held up 8 s, then a burst", 1.0, 20.0, 5.0, 13.0},
        {"a device gap of 2 s, counted lost", 1.0, 20.0, -1.0, -1.0, 5.0, 7.0},
        {"a device 100 ppm fast for 10 minutes", 1.0 + 100e-6, 600.0, -1.0, -1.0, -1.0, -1.0, 0.004},
        {"a device 100 ppm slow for 10 minutes", 1.0 - 100e-6, 600.0, -1.0, -1.0, -1.0, -1.0, 0.004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(3);
        std::uniform_real_distribution<double> jitter(0.0, 0.004);
        CaptureClock clock(kRate);
        const double trueRate = kRate * c.skew;
        std::int64_t lost = 0;
        double worst = 0.0;
        for (std::int64_t made = 0; double(made) / trueRate < c.seconds; made += kPiece) {
            const double first = double(made) / trueRate;
            if (first >= c.lostFrom && first < c.lostTo) {
                lost += kPiece;
                continue;
            }
            double arrival = double(made + kPiece) / trueRate + kLatency + jitter(random);
            if (first >= c.heldFrom && first < c.heldTo) arrival = std::max(arrival, c.heldTo);
            const std::int64_t index = clock.end() + lost;
            clock.arrived(kPiece, arrival);
            if (lost > 0) {
                clock.skip(lost);
                clock.arrived(0, arrival);
                lost = 0;
            }
            if (first < 1.0) continue;  // the least lateness takes a few pieces to find
            worst = std::max(worst, std::fabs(clock.timeOf(index, kLatency) - first));
        }
        EXPECT_LT(worst, c.within);
    }
}

}  // namespace
}  // namespace tandro
