#include "platform/audio_recording/paused_spans.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tandro {
namespace {

// The meeting's time between two moments, and which of a piece's samples
// (at 100 Hz: a sample is 10 ms) a recording keeps, for pauses given as
// [from, to) spans of capture time; an open span is a pause still running.
TEST(PausedSpansTest, TheMeetingsTimeAndTheSamplesKeptLeaveThePausesOut) {
    using Runs = std::vector<std::pair<std::size_t, std::size_t>>;
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> pauses;  // a negative end: still paused
        double from, to;                                // the meeting's time asked for
        double kept;
        double pieceAt;                                 // a piece of 100 samples captured from here
        Runs runs;                                      // its runs kept: first sample and length
    };
    const Case cases[] = {
        {"no pause", {}, 0, 60, 60, 5, {{0, 100}}},
        {"paused from 10 to 40 s, stopped at 60 s", {{10, 40}}, 0, 60, 30, 9.5, {{0, 50}}},
        {"a piece that spans the end of the pause", {{10, 40}}, 0, 45, 15, 39.5, {{50, 50}}},
        {"a pause inside one piece", {{10.2, 10.35}}, 0, 11, 10.85, 10, {{0, 20}, {35, 65}}},
        {"two pauses in one piece", {{1.1, 1.2}, {1.5, 1.7}}, 0, 5, 4.7, 1, {{0, 10}, {20, 30}, {70, 30}}},
        {"still paused: the time stands where the pause began", {{20, -1}}, 0, 90, 20, 19.5, {{0, 50}}},
        {"asked from inside a pause", {{10, 40}}, 20, 50, 10, 40, {{0, 100}}},
        {"a piece wholly inside the pause", {{10, 40}}, 0, 40, 10, 20, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PausedSpans spans;
        for (auto [from, to] : c.pauses) {
            spans.pause(from);
            if (to >= 0) spans.resume(to);
        }
        EXPECT_EQ(spans.paused(), !c.pauses.empty() && c.pauses.back().second < 0);
        EXPECT_NEAR(spans.keptBetween(c.from, c.to), c.kept, 1e-9);
        Runs runs;
        spans.forEachKept(c.pieceAt, 100, 100.0, [&](std::size_t first, std::size_t count) { runs.emplace_back(first, count); });
        EXPECT_EQ(runs, c.runs);
    }
}

// Pause and resume keep the spans in order: a second pause while paused, or a
// resume while not, changes nothing, and an end before its beginning is the beginning.
TEST(PausedSpansTest, PausesAndResumesOutOfTurnChangeNothing) {
    PausedSpans spans;
    spans.resume(1.0);
    EXPECT_TRUE(spans.spans().empty());
    spans.pause(2.0);
    spans.pause(3.0);
    spans.resume(1.5);
    ASSERT_EQ(spans.spans().size(), 1u);
    EXPECT_EQ(spans.spans()[0].from, 2.0);
    EXPECT_EQ(spans.spans()[0].to, 2.0);
    spans.pause(1.0);  // a clock that went back: after the last pause
    EXPECT_EQ(spans.spans().back().from, 2.0);
}

}  // namespace
}  // namespace tandro
