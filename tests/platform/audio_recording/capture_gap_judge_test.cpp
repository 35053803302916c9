#include "platform/audio_recording/capture_gap_judge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tandro {
namespace {

// A 48 kHz input whose clock may drift from the reader's, filling a buffer of
// `capacity` frames in periods of 10 ms, read 480 frames at a time as soon as
// they are there, except while the reader is held up. What does not fit in the
// buffer is lost. Answers the frames the judge counted lost, those really
// lost, and whether every frame read was handed on, once.
struct HeldUpReader {
    double drift = 0.0;             // the device's rate / 48 kHz, less 1
    std::int64_t capacity = 1 << 30;
    double heldFrom = -1.0, heldTo = -1.0;
    bool waitingKnown = true;
    std::int64_t period = 480;      // frames the device delivers at a time
    // Most frames the waiting count shows (the sound server keeps the rest out of its sight).
    std::int64_t visible = 1 << 30;
    // Most frames the reader gets through per second of real time, in 48 kHz seconds (0: no limit):
    // a reader slower than the device falls behind, one a little faster catches up slowly.
    double readPace = 0.0;

    struct Result {
        std::int64_t counted = 0, lost = 0, read = 0, handedOn = 0;
        std::size_t mostHeld = 0;
    };

    Result run(double seconds) const {
        CaptureGapJudge judge(48000.0);
        Result result;
        std::int64_t consumed = 0;
        std::vector<float> buffer(480, 0.5f), ready;
        double budget = 0.0;
        for (double t = 0.001; t < seconds; t += 0.001) {
            if (t >= heldFrom && t < heldTo) continue;
            if (readPace > 0.0) budget = std::min(budget + readPace * 48.0, 960.0);
            const auto produced = std::int64_t(std::floor(t * 48000.0 * (1.0 + drift) / double(period))) * period;
            std::int64_t waiting = produced - consumed - result.lost;
            if (waiting > capacity) {
                result.lost += waiting - capacity;
                waiting = capacity;
            }
            while (waiting >= 480 && (readPace == 0.0 || budget >= 480.0)) {
                budget -= 480.0;
                consumed += 480;
                waiting -= 480;
                result.read += 480;
                const long left = long(std::min(waiting, visible));
                result.counted += judge.take(buffer.data(), buffer.size(), t, [&] { return waitingKnown ? left : -1L; }, ready);
                result.handedOn += std::int64_t(ready.size());
                result.mostHeld = std::max(result.mostHeld, judge.held());
            }
        }
        return result;
    }
};

// A reader held up while the input kept its samples counts nothing as lost and
// holds nothing back when it can see them waiting, and holds them back only
// until they arrive when it cannot, also when it reads them back barely faster
// than they come; an input that overflowed meanwhile is counted what it lost,
// within a device period, however long it ran before and however its clock drifts.
TEST(CaptureGapJudgeTest, CountsOnlyWhatNeverCame) {
    struct Case {
        const char* name;
        HeldUpReader reader;
        bool holdsBack = false;  // samples wait for the judgement at some point
    };
    const Case cases[] = {
        {"reads in time", HeldUpReader{}},
        {"held up 0.3 s, waiting seen", HeldUpReader{.heldFrom = 5.0, .heldTo = 5.3}},
        {"held up 8 s, waiting not known", HeldUpReader{.heldFrom = 5.0, .heldTo = 13.0, .waitingKnown = false}, true},
        {"held up 3 s, overflowed", HeldUpReader{.capacity = 4096, .heldFrom = 5.0, .heldTo = 8.0}, true},
        {"held up 1 s after 10 minutes, overflowed, clock 100 ppm fast",
         HeldUpReader{.drift = 100e-6, .capacity = 4096, .heldFrom = 600.0, .heldTo = 601.0}, true},
        {"held up 1 s after 10 minutes, overflowed, clock 100 ppm slow",
         HeldUpReader{.drift = -100e-6, .capacity = 4096, .heldFrom = 600.0, .heldTo = 601.0}, true},
        {"held up 3 s, overflowed, the device delivering 20 ms at a time",
         HeldUpReader{.capacity = 4096, .heldFrom = 5.0, .heldTo = 8.0, .period = 960}, true},
        {"held up 0.2 s, the server keeping most of it unseen, read back 1 % faster than it comes",
         HeldUpReader{.heldFrom = 5.0, .heldTo = 5.2, .visible = 2048, .readPace = 1.01}, true},
        {"overflowed, waiting not known",
         HeldUpReader{.capacity = 4096, .heldFrom = 5.0, .heldTo = 7.0, .waitingKnown = false}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double seconds = c.reader.heldTo > 0.0 ? c.reader.heldTo + 30.0 : 60.0;
        const auto result = c.reader.run(seconds);
        EXPECT_NEAR(double(result.counted), double(result.lost), 480.0);
        EXPECT_EQ(result.handedOn, result.read) << "every sample read is handed on, once";
        EXPECT_EQ(result.mostHeld > 0, c.holdsBack);
        if (c.reader.capacity < (1 << 30)) {
            EXPECT_GT(result.lost, 0);
        }
    }
}

}  // namespace
}  // namespace tandro
