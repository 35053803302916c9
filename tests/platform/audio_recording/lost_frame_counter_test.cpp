#include "platform/audio_recording/lost_frame_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace tandro {
namespace {

// A 48 kHz input whose clock may drift from the stream's, filling a buffer of
// its own in periods of 10 ms, read 480 frames at a time every 10 ms except
// while the reader is held up. What does not fit in the buffer is lost, and
// the next read says it overflowed. Answers the frames the counter says were
// lost and those that really were.
struct HeldUpReader {
    double drift = 0.0;                 // the device's rate / 48 kHz, less 1
    std::int64_t capacity = 4096;       // frames the device holds for the reader
    double heldFrom = -1.0, heldTo = -1.0;
    bool hasClock = true;
    bool flagWithoutLoss = false;       // every read says it overflowed

    std::pair<std::int64_t, std::int64_t> run(double seconds) const {
        LostFrameCounter counter(48000.0);
        std::int64_t consumed = 0, lost = 0, counted = 0;
        bool overflowed = false;
        for (double t = 0.01; t < seconds; t += 0.001) {
            if (t >= heldFrom && t < heldTo) continue;
            const auto produced = std::int64_t(std::floor(t * 48000.0 * (1.0 + drift) / 480.0)) * 480;
            std::int64_t waiting = produced - consumed - lost;
            if (waiting > capacity) {
                lost += waiting - capacity;
                waiting = capacity;
                overflowed = true;
            }
            if (waiting < 480) continue;
            consumed += 480;
            waiting -= 480;
            counted += counter.afterRead(480, hasClock ? t : 0.0, long(waiting), overflowed || flagWithoutLoss);
            overflowed = false;
        }
        return {counted, lost};
    }
};

// The frames lost while the reader was held up are counted within a device
// period, however long the input ran before and however its clock drifts;
// nothing is counted while nothing is lost, and nothing without a clock.
TEST(LostFrameCounterTest, CountsWhatAnOverflowLostWithinAPeriod) {
    struct Case {
        const char* name;
        HeldUpReader reader;
    };
    const Case cases[] = {
        {"reads in time", HeldUpReader{}},
        {"overflow said, nothing lost", HeldUpReader{.flagWithoutLoss = true}},
        {"held up 0.2 s", HeldUpReader{.heldFrom = 5.0, .heldTo = 5.2}},
        {"held up 3 s", HeldUpReader{.heldFrom = 5.0, .heldTo = 8.0}},
        {"held up 1 s after 10 minutes, clock 100 ppm fast",
         HeldUpReader{.drift = 100e-6, .heldFrom = 600.0, .heldTo = 601.0}},
        {"no clock", HeldUpReader{.heldFrom = 5.0, .heldTo = 6.0, .hasClock = false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double seconds = c.reader.heldTo > 0.0 ? c.reader.heldTo + 2.0 : 20.0;
        const auto [counted, lost] = c.reader.run(seconds);
        if (!c.reader.hasClock) {
            EXPECT_EQ(counted, 0);
            continue;
        }
        EXPECT_NEAR(double(counted), double(lost), 480.0);
        if (c.reader.heldTo > 0.0) {
            EXPECT_GT(lost, 0);
        }
    }
}

}  // namespace
}  // namespace tandro
