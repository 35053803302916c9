#include "platform/audio_recording/microphone_timeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tandro {
namespace {

// The microphone's pieces, and the other side's progress, as the mixer hands
// them to the timeline, each with what the timeline must answer. At 1 kHz a
// sample is a millisecond; the microphone's time is filled once the other side
// runs 5 s past it.
TEST(MicrophoneTimelineTest, PlacesPiecesByTheirCaptureTimes) {
    struct Step {
        bool piece;          // a microphone piece at `at` of `count` samples; else the other side reaching `at`
        double at;
        std::size_t count;
        std::int64_t gap;    // expected: silence ahead of the piece, or filled for the other side's progress
        std::size_t skip;    // expected: samples of the piece left out
    };
    struct Counts {
        std::int64_t gaps, lastGap, lost, filled, dropped, stalls;
    };
    const auto piece = [](double at, std::size_t count, std::int64_t gap = 0, std::size_t skip = 0) {
        return Step{true, at, count, gap, skip};
    };
    const auto other = [](double at, std::int64_t filled = 0) { return Step{false, at, 0, filled, 0}; };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Counts counts;
    };
    const Case cases[] = {
        {"in order, the stamps a little uneven",
         {piece(0.0, 10), piece(0.018, 10), piece(0.015, 10), other(0.05), piece(0.03, 10)},
         {0, 0, 0, 0, 0, 0}},
        {"held up 3 s, then a burst with its true times",
         {piece(0.0, 1000), other(2.0), other(4.0), piece(1.0, 1000), piece(2.0, 1000), piece(3.0, 1000)},
         {0, 0, 0, 0, 0, 0}},
        {"samples that never came: a gap as long as the jump",
         {piece(0.0, 1000), piece(3.0, 100, 2000), piece(3.1, 100)},
         {1, 2000, 2000, 0, 0, 0}},
        {"a stall filled as the other side goes on, then the microphone back at its time",
         {piece(0.0, 1000), other(5.5), other(6.5, 500), other(8.0, 1500), piece(8.0, 100, 5000), other(8.2)},
         {1, 7000, 5000, 2000, 0, 1}},
        {"held up past the backlog: what comes into filled time is left out",
         {piece(0.0, 1000), other(7.0, 1000), piece(1.0, 500, 0, 500), piece(1.5, 1000, 0, 500), piece(2.5, 500),
          other(7.0)},
         {1, 1000, 0, 1000, 1000, 1}},
        {"the other side far ahead before the microphone's first piece fills nothing",
         {other(100.0), piece(100.0, 10), other(104.0)},
         {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MicrophoneTimeline timeline(1000.0, 5.0);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = c.steps[i];
            if (step.piece) {
                const MicrophoneTimeline::Placement placed = timeline.place(step.at, step.count);
                EXPECT_EQ(placed.gap, step.gap);
                EXPECT_EQ(placed.skip, step.skip);
            } else {
                EXPECT_EQ(timeline.stallFill(step.at), step.gap);
            }
        }
        EXPECT_EQ(timeline.gaps(), c.counts.gaps);
        EXPECT_EQ(timeline.lastGap(), c.counts.lastGap);
        EXPECT_EQ(timeline.lost(), c.counts.lost);
        EXPECT_EQ(timeline.filled(), c.counts.filled);
        EXPECT_EQ(timeline.dropped(), c.counts.dropped);
        EXPECT_EQ(timeline.stalls(), c.counts.stalls);
    }
}

}  // namespace
}  // namespace tandro
