#include "platform/audio_recording/microphone_timeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tandro {
namespace {

// The microphone's pieces, and the other side's progress, as the mixer hands
// them to the timeline, each with what the timeline must answer. At 1 kHz a
// sample is a millisecond; the microphone's time is filled once the other side
// runs 5 s past it. A timeline begun at the recording's start stands there
// before the microphone's first piece.
TEST(MicrophoneTimelineTest, PlacesPiecesByTheirCaptureTimes) {
    enum class Kind { piece, other, begin, close };
    struct Step {
        Kind kind;           // a microphone piece at `at` of `count` samples; the other side reaching `at`;
                             // the recording beginning at `at`; or stopping
        double at;
        std::size_t count;
        std::int64_t gap;    // expected: silence ahead of the piece, or filled for the other side's progress
        std::size_t skip;    // expected: samples of the piece left out
    };
    struct Counts {
        std::int64_t gaps, lastGap, lost, filled, dropped, stalls;
    };
    const auto piece = [](double at, std::size_t count, std::int64_t gap = 0, std::size_t skip = 0) {
        return Step{Kind::piece, at, count, gap, skip};
    };
    const auto other = [](double at, std::int64_t filled = 0) { return Step{Kind::other, at, 0, filled, 0}; };
    const auto begin = [](double at) { return Step{Kind::begin, at, 0, 0, 0}; };
    const Step close{Kind::close, 0.0, 0, 0, 0};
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
        {"begun, the microphone's first piece 3 s in: a gap ahead of it",
         {begin(100.0), other(102.5), piece(103.0, 100, 3000), piece(103.1, 100)},
         {1, 3000, 3000, 0, 0, 0}},
        {"begun, the microphone's first piece 10 s in: filled as a stall, then a gap up to its time",
         {begin(100.0), other(106.0, 1000), other(110.0, 4000), piece(110.0, 100, 5000), other(110.1)},
         {1, 10000, 5000, 5000, 0, 1}},
        {"begun, the microphone never delivers: its time filled as the other side goes on, one gap at the stop",
         {begin(100.0), other(104.0), other(106.0, 1000), other(121.5, 15500), close},
         {1, 16500, 0, 16500, 0, 1}},
        {"begun, neither side delivers: nothing filled, nothing counted",
         {begin(100.0), close},
         {0, 0, 0, 0, 0, 0}},
        {"begun at once with the microphone's first piece: in order",
         {begin(100.0), piece(100.01, 10), other(101.0), close},
         {0, 0, 0, 0, 0, 0}},
        {"begun after the first piece: it changes nothing",
         {piece(0.0, 1000), begin(100.0), piece(1.0, 1000), close},
         {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MicrophoneTimeline timeline(1000.0, 5.0);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = c.steps[i];
            switch (step.kind) {
            case Kind::piece: {
                const MicrophoneTimeline::Placement placed = timeline.place(step.at, step.count);
                EXPECT_EQ(placed.gap, step.gap);
                EXPECT_EQ(placed.skip, step.skip);
                break;
            }
            case Kind::other:
                EXPECT_EQ(timeline.stallFill(step.at), step.gap);
                break;
            case Kind::begin:
                timeline.begin(step.at);
                break;
            case Kind::close:
                timeline.close();
                break;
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
