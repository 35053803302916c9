/*
 * Checks the static steps that turn a decoder's attention weights into a matrix for aligning text
 * tokens with audio frames. The filter and normalisation tests pass flat row-major buffers with
 * their dimensions and read the result from the same buffer, since both calls work in place. The
 * matrix test starts from a token list, finds the text positions and passes them on to select
 * attention rows.
 */
#include "engine/decoding/text_token_alignment.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/engine/decoding_fixtures.h"

namespace murmelo {
namespace {

using test::kSpecial;
using test::ts;

TEST(TextTokenAlignmentTest, MedianFilterRemovesSpikesAndKeepsSoundsWithReflectedEdges) {
    struct Case {
        const char* name;
        std::vector<float> row;
        std::vector<float> filtered;
    };
    // The expected rows fit a median over seven frames: a run of three is outvoted by four zeros,
    // while at the first frame of a seven-frame run four of the seven values are already 5. In the
    // reflected case the first window is 4 3 2 1 2 3 4, whose median is 3. Reflection reaches
    // three frames past an edge, so it needs a row of at least four.
    const Case cases[] = {
        {"a one-frame spike is no sound", {0, 0, 0, 0, 9, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"seven frames of attention stay", {0, 0, 0, 0, 0, 5, 5, 5, 5, 5, 5, 5, 0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 5, 5, 5, 5, 5, 5, 5, 0, 0, 0, 0, 0}},
        {"three frames are a spike too", {0, 0, 0, 0, 5, 5, 5, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"edges are reflected without repeating the edge value", {1, 2, 3, 4}, {3, 3, 2, 2}},
        {"a row of no more than three frames stays", {1, 9, 1}, {1, 9, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same row twice: rows are filtered each on its own.
        std::vector<float> values = c.row;
        values.insert(values.end(), c.row.begin(), c.row.end());
        TextTokenAlignment::medianFilter(values, 2, static_cast<int>(c.row.size()));
        std::vector<float> expected = c.filtered;
        expected.insert(expected.end(), c.filtered.begin(), c.filtered.end());
        EXPECT_EQ(values, expected);
    }
}

TEST(TextTokenAlignmentTest, NormaliseRescalesRowsThenStandardisesEveryFrame) {
    // Row 1 carries twice row 0's attention on the same frames: after rescaling they are equal,
    // and a frame where all rows agree carries no preference.
    std::vector<float> values{0.1f, 0.3f, 0.0f,  //
                              0.2f, 0.6f, 0.0f,  //
                              0.5f, 0.0f, 0.5f};
    TextTokenAlignment::normalise(values, 3, 3);
    // In each frame two rows agree and one differs, so the standardised values are about 0.707 in
    // size for the pair and 1.414 with the opposite sign for the odd one. The variance divides by
    // the number of rows, not by one less.
    for (int c = 0; c < 3; ++c) {
        double mean = 0, square = 0;
        for (int r = 0; r < 3; ++r) mean += values[static_cast<std::size_t>(r * 3 + c)] / 3.0;
        for (int r = 0; r < 3; ++r) square += std::pow(values[static_cast<std::size_t>(r * 3 + c)] - mean, 2) / 3.0;
        EXPECT_NEAR(mean, 0.0, 1e-6) << "frame " << c;
        EXPECT_NEAR(square, 1.0, 1e-5) << "frame " << c;
    }
    EXPECT_FLOAT_EQ(values[0], values[3]);
    EXPECT_FLOAT_EQ(values[1], values[4]);
    EXPECT_GT(values[6], values[0]) << "row 2 stands out at frame 0";
    EXPECT_GT(values[1], values[7]) << "rows 0 and 1 stand out at frame 1";

    std::vector<float> agreeing{0.5f, 0.5f, 0.5f, 0.5f};
    TextTokenAlignment::normalise(agreeing, 2, 2);
    EXPECT_EQ(agreeing, (std::vector<float>{0, 0, 0, 0})) << "no division by a zero deviation";
}

// Only the text tokens' rows and the row after the last of them, over the audio's frames.
TEST(TextTokenAlignmentTest, MatrixTakesTheTextRowsOverTheAudioFrames) {
    const int eot = kSpecial.endToken;
    const std::vector<int> tokens{kSpecial.startOfTranscriptToken, kSpecial.englishToken, kSpecial.transcribeToken, ts(0),
                                  1, 2, ts(1), 3, ts(2), eot};
    // Ids 1, 2 and 3 sit at indexes 4, 5 and 7; the timestamp at index 6 is left out although it
    // lies between text tokens.
    const auto positions = TextTokenAlignment::textPositions(tokens, kSpecial.specialTokenBegin);
    ASSERT_EQ(positions, (std::vector<int>{4, 5, 7}));

    // Row r attends to frames 10r .. 10r + 7; the control rows 0-3 spread over everything.
    MLMultiArray weights = MLMultiArray::initFilled({12, 200}, MLMultiArrayDataType::Float16, 0.0f);
    for (int r = 0; r < 12; ++r) {
        for (int f = 0; f < 200; ++f) {
            const bool attends = r < 4 || (f >= 10 * r && f < 10 * r + 8);
            weights.setNumberAt({r, f}, attends ? 1.0 : 0.0);
        }
    }
    const MLMultiArray matrix = TextTokenAlignment::matrix(positions, weights, 100);
    ASSERT_EQ(matrix.shape(), (std::vector<int>{4, 100})) << "three text rows, the row after them, the audio's frames";
    // Source row of each matrix row: the three text positions, then 8, the row after the last one.
    // Matrix row 2 must therefore peak within frames 70 to 77, not at the skipped timestamp's 60
    // to 67.
    const int sources[] = {4, 5, 7, 8};
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        int best = 0;
        for (int f = 1; f < 100; ++f) {
            if (matrix.numberAt({r, f}) > matrix.numberAt({r, best})) best = f;
        }
        EXPECT_GE(best, 10 * sources[r]);
        EXPECT_LT(best, 10 * sources[r] + 8);
    }
    // Without text there is no following row either, so the matrix has no rows but keeps its frame
    // count.
    EXPECT_EQ(TextTokenAlignment::matrix({}, weights, 100).shape(), (std::vector<int>{0, 100}));
}

}  // namespace
}  // namespace murmelo
