/*
 * Checks how WaveformHeights turns an audio file into a fixed number of bars and how those bars
 * are cached as JSON. The audio tests write small files with known samples and compare the result
 * with heights worked out by hand: mean magnitude per bar, divided by the loudest bar, with a
 * floor of 0.08. Other tests cover files that change format part way, refused rates and unreadable
 * files. The placeholder and cache tests need no audio.
 */
#include "views/waveform_heights.h"

#include "platform/audio_decoding/unsupported_sample_rate_error.h"
#include "platform/audio_playback/audio_file_reader.h"
#include "tests/platform/audio_playback/audio_fixture_writer.h"
#include "tests/support/changing_audio_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tandro {
namespace {

// The expected values below are worked out for 120 bars, so a different count would need new
// sample lengths and numbers.
constexpr int kBars = WaveformHeights::kBarCount;

class WaveformHeightsTest : public ::testing::Test {
protected:
    // Takes one inner vector of samples per channel and returns the path of the written file,
    // which lives in the fixture's temporary folder.
    std::filesystem::path wav(const std::string& name, const std::vector<std::vector<float>>& channels,
                              int rate = 8000) {
        const auto file = temp / name;
        test::writeAudioFixture(file, channels, rate);
        return file;
    }
    test::TempDir temp;
};

// With silence there is no loudest bar to divide by, so the bars stay at 0.0 and are not lifted to
// 0.08. A file with no frames gives an empty list, which callers can tell from silence.
TEST_F(WaveformHeightsTest, SilenceGivesZerosWithoutTheFloorAndNoFramesGiveNothing) {
    const auto silent = WaveformHeights::compute(wav("silent.wav", {std::vector<float>(8000, 0.0f)}));
    EXPECT_EQ(silent, std::vector<double>(kBars, 0.0));
    EXPECT_TRUE(WaveformHeights::compute(wav("empty.wav", {std::vector<float>{}})).empty());
}

// 2400 frames put 20 in each bar, half at 0.3 and half at -0.3. A signed mean would cancel to 0;
// the mean magnitude is 0.3 in each bar, and 0.3 / 0.3 is 1.
TEST_F(WaveformHeightsTest, ConstantAmplitudeGivesFullBarsWhateverTheSign) {
    std::vector<float> samples(2400);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = i % 2 ? 0.3f : -0.3f;
    EXPECT_EQ(WaveformHeights::compute(wav("constant.wav", {samples})), std::vector<double>(kBars, 1.0));
}

TEST_F(WaveformHeightsTest, FramesAreSpreadOverTheBarsByIndex) {
    // 240 frames: bar k averages |frame 2k| and |frame 2k + 1|. Frame pairs
    // ramp up, so bar k averages (k + 1) / 120 of the loudest.
    std::vector<float> ramp(240);
    // The whole-number division i / 2 gives both frames of a pair the same magnitude: frames 0 and
    // 1 are 1/120 and -1/120, frames 238 and 239 are 1 and -1.
    for (int i = 0; i < 240; ++i) ramp[i] = (i % 2 ? -1.0f : 1.0f) * static_cast<float>(i / 2 + 1) / 120.0f;
    const auto heights = WaveformHeights::compute(wav("ramp.wav", {ramp}));
    ASSERT_EQ(heights.size(), static_cast<std::size_t>(kBars));
    for (int k = 0; k < kBars; ++k) {
        SCOPED_TRACE(k);
        // Bars 0 to 8 fall below the floor, as 9/120 is 0.075. Bar 9, at 10/120 or about 0.083, is
        // the first to show its own value.
        EXPECT_NEAR(heights[k], std::max(0.08, (k + 1) / 120.0), 1e-6);
    }
    EXPECT_DOUBLE_EQ(heights.back(), 1.0);

    // 60 frames: frame i lands in bar 2i; the odd bars get nothing and sit at the floor.
    const auto sparse = WaveformHeights::compute(wav("sparse.wav", {std::vector<float>(60, 0.5f)}));
    ASSERT_EQ(sparse.size(), static_cast<std::size_t>(kBars));
    for (int k = 0; k < kBars; ++k) EXPECT_DOUBLE_EQ(sparse[k], k % 2 ? 0.08 : 1.0) << k;
}

// Magnitudes are taken per channel before averaging: (0.5 + 0.25) / 2 is 0.375, where a signed
// mean would give 0.125.
TEST_F(WaveformHeightsTest, StereoFramesAverageTheirChannels) {
    // Bar 0 holds frames of (0.5, -0.25) → 0.375; the rest (1, 1) → 1; one quiet
    // bar at 5 % of the loudest drops to the floor.
    std::vector<float> left(120 * 4, 1.0f), right(120 * 4, 1.0f);
    for (int i = 0; i < 4; ++i) {
        left[i] = 0.5f;
        right[i] = -0.25f;
        left[4 + i] = 0.05f;
        right[4 + i] = -0.05f;
    }
    const auto heights = WaveformHeights::compute(wav("stereo.wav", {left, right}));
    ASSERT_EQ(heights.size(), static_cast<std::size_t>(kBars));
    EXPECT_NEAR(heights[0], 0.375, 1e-7);
    EXPECT_DOUBLE_EQ(heights[1], 0.08);
    EXPECT_DOUBLE_EQ(heights[2], 1.0);
}

TEST_F(WaveformHeightsTest, RealAacRecordingShowsItsLoudPart) {
    // Quiet first half (0.05), loud second half (0.5), as AAC in M4A.
    std::vector<float> tone = test::sineTone(4.0, 330, 44100, 0.5f);
    // The tone peaks at 0.5, so a tenth of it gives the quiet half 0.05 and an expected height of
    // 0.05 / 0.5 = 0.1.
    for (std::size_t i = 0; i < tone.size() / 2; ++i) tone[i] *= 0.1f;
    const auto file = temp / "audio.m4a";
    test::writeMonoFixture(file, tone, 44100);
    const auto heights = WaveformHeights::compute(file);
    ASSERT_EQ(heights.size(), static_cast<std::size_t>(kBars));
    // Four seconds over 120 bars put the change at bar 60. AAC is lossy and blurs sharp edges, so
    // the bars near the change and at both ends are left out and the rest get a tolerance.
    for (int k = 5; k < 55; ++k) EXPECT_NEAR(heights[k], 0.1, 0.03) << k;
    for (int k = 65; k < 115; ++k) EXPECT_NEAR(heights[k], 1.0, 0.05) << k;
    EXPECT_DOUBLE_EQ(*std::max_element(heights.begin(), heights.end()), 1.0);
}

TEST_F(WaveformHeightsTest, AudioThatChangesChannelsOrRatePartWayShowsEveryPart) {
    for (const auto& c : test::changingAudioCases()) {
        SCOPED_TRACE(c.file);
        const auto file = temp / c.file;
        test::writeChangingAudio(file, c.parts);
        std::vector<double> heights;
        ASSERT_NO_THROW(heights = WaveformHeights::compute(file));
        ASSERT_EQ(heights.size(), static_cast<std::size_t>(kBars));
        EXPECT_DOUBLE_EQ(*std::max_element(heights.begin(), heights.end()), 1.0);
        // The middle of every part has sound: mono mixed into 5.1 is a sixth of the
        // six channels' mean, still above the floor.
        double start = 0;
        for (const auto& part : c.parts) {
            // Places the middle of the part on the bars by time. With two parts of one second
            // each, the middles are 0.5 / 2 * 120 = bar 30 and 1.5 / 2 * 120 = bar 90.
            const int bar = static_cast<int>((start + part.seconds / 2) / test::partsSeconds(c.parts) * kBars);
            // A bar that got no frames would sit exactly at the floor, so the margin is what tells
            // real sound from a lost part.
            EXPECT_GT(heights[bar], WaveformHeights::kFloor + 0.03) << bar;
            start += part.seconds;
        }
    }
}

TEST_F(WaveformHeightsTest, AbsurdDeclaredRateIsRefusedByName) {
    // Thirty seconds at a declared 2 GHz would overflow a 32-bit frame count;
    // the reader refuses the rate before any is counted.
    const auto fast = wav("fast.wav", {std::vector<float>(240, 0.25f)}, 2'000'000'000);
    EXPECT_THROW(WaveformHeights::compute(fast), UnsupportedSampleRateError);
    // The highest rate served still gives bars.
    const auto heights = WaveformHeights::compute(wav("highest.wav", {std::vector<float>(240, 0.25f)}, 768000));
    EXPECT_EQ(heights.size(), static_cast<std::size_t>(kBars));
}

// Content that cannot be decoded and a missing file both throw, unlike a valid file without
// frames, which gives an empty list.
TEST_F(WaveformHeightsTest, FilesThatAreNotAudioAreErrors) {
    test::writeFile(temp / "audio.m4a", "not audio");
    EXPECT_THROW(WaveformHeights::compute(temp / "audio.m4a"), AudioFileError);
    EXPECT_THROW(WaveformHeights::compute(temp / "missing.m4a"), AudioFileError);
}

TEST(WaveformPlaceholderTest, FixedShapeBetweenFifteenHundredthsAndOne) {
    // Bound by reference because the last check compares addresses; a copy here would make it
    // fail.
    const auto& heights = WaveformHeights::placeholder();
    ASSERT_EQ(heights.size(), 120u);
    EXPECT_DOUBLE_EQ(heights[0], 0.15);
    EXPECT_NEAR(heights[1], 0.325, 0.001);
    EXPECT_DOUBLE_EQ(heights[10], 1.0);
    for (double h : heights) {
        EXPECT_GE(h, 0.15);
        EXPECT_LE(h, 1.0);
    }
    EXPECT_EQ(&heights, &WaveformHeights::placeholder());  // computed once
}

TEST(WaveformCacheTest, OnlyExactlyTheBarCountOfFiniteFractionsIsUsed) {
    test::TempDir temp;
    const auto file = temp / "waveform.json";
    // Builds a JSON array of equal values. std::to_string writes six decimals, so 0.5 becomes
    // 0.500000.
    auto numbers = [](int count, double value) {
        std::string text = "[";
        for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(value);
        return text + "]";
    };
    // The last three cases insert one bad item after the bracket of a 119-number array. That makes
    // 120 items, so the count is right and only the item itself can be the reason for refusal.
    const struct {
        const char* name;
        std::string content;
        bool usable;
    } cases[] = {
        {"120 numbers", numbers(120, 0.5), true},
        {"120 zeros", numbers(120, 0), true},
        {"119 numbers", numbers(119, 0.5), false},
        {"60 numbers", numbers(60, 0.5), false},
        {"121 numbers", numbers(121, 0.5), false},
        {"empty array", "[]", false},
        {"not JSON", "[0.5, 0.5", false},
        {"an object", "{\"heights\": []}", false},
        {"a string inside", numbers(119, 0.5).insert(1, "\"x\","), false},
        {"above 1", numbers(119, 0.5).insert(1, "1.5,"), false},
        {"negative", numbers(119, 0.5).insert(1, "-0.1,"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(file, c.content);
        // An unusable cache gives no value and does not throw. Zeros are accepted although they
        // lie below the floor, since silence produces them.
        EXPECT_EQ(WaveformHeights::readCache(file).has_value(), c.usable);
    }
    EXPECT_FALSE(WaveformHeights::readCache(temp / "missing.json").has_value());

    // What is written reads back exactly, as one compact array.
    std::vector<double> heights(120);
    // The largest value is 0.08 + 119 * 0.0077 = 0.9963, still within the accepted range. The
    // added 1e-13 would be lost if the numbers were written with few digits.
    for (int i = 0; i < 120; ++i) heights[i] = 0.08 + i * 0.0077 + 1e-13;
    ASSERT_TRUE(WaveformHeights::writeCache(file, heights));
    EXPECT_EQ(WaveformHeights::readCache(file), heights);
    EXPECT_EQ(test::readFile(file).find(' '), std::string::npos);
    // A missing parent folder is not created; the write reports false.
    EXPECT_FALSE(WaveformHeights::writeCache(temp / "no-folder" / "waveform.json", heights));
}

}  // namespace
}  // namespace tandro
