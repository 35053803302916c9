/*
 * Checks that seekClips turns a flat list of times in seconds into pairs of start and end samples,
 * at 16000 samples per second.
 */
#include "engine/decoding/seek_clips.h"

#include <gtest/gtest.h>

namespace murmelo {
namespace {

TEST(SeekClipsTest, ClipTimesPairUpIntoSampleRanges) {
    struct Case {
        std::vector<float> clipTimestamps;
        std::vector<std::pair<int, int>> clips;
    };
    // A start without an end runs to the sample count passed in, here 100000.
    const Case cases[] = {
        {{}, {{0, 100000}}},
        {{1.0f}, {{16000, 100000}}},
        {{1.0f, 2.5f}, {{16000, 40000}}},
        {{1.0f, 2.0f, 3.0f}, {{16000, 32000}, {48000, 100000}}},
        {{0.00003125f}, {{1, 100000}}},  // half a sample rounds away from zero
    };
    for (const auto& c : cases) {
        DecodingOptions options;
        options.clipTimestamps = c.clipTimestamps;
        EXPECT_EQ(seekClips(options, 100000), c.clips);
    }
}

}  // namespace
}  // namespace murmelo
