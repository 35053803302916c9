/*
 * Checks how decoder inputs are reset for a window, which quality test makes a decoding fall back,
 * and what an empty decoding result holds. The reset tests build small inputs with makeInputs,
 * dirty or snapshot the two masks, call reset and read the masks back through row. The fallback
 * tests are a table of measurements against thresholds, where the order of the tests matters as
 * much as the limits. Each test owns its data, so none depends on another having run.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/decoding/decoding_fallback.h"
#include "engine/decoding/decoding_inputs.h"
#include "engine/decoding/decoding_result.h"

namespace murmelo {
namespace {

// Decoder inputs shaped as the text decoder makes them, with S cache positions.
DecodingInputs makeInputs(int positions) {
    // The width is arbitrary; the reset tests look only at the cache length and at the two masks,
    // whose size is the number of positions.
    const int embedding = 4;
    std::vector<float> padding(static_cast<std::size_t>(positions), -10000.0f);
    // A fresh padding mask has position 0 open (0) and the others closed (-10000). That value is
    // exactly representable in Float16, so the tests can compare it with == after reading it back.
    padding[0] = 0.0f;
    MLMultiArray paddingMask({1, positions}, MLMultiArrayDataType::Float16);
    MLMultiArray updateMask({1, positions}, MLMultiArrayDataType::Int32);
    for (int i = 0; i < positions; ++i) paddingMask.setNumberAt({0, i}, padding[static_cast<std::size_t>(i)]);
    updateMask.setNumberAt({0, 0}, 1);
    // Nearly all arguments share the type MLMultiArray, so the compiler cannot catch a swap. The
    // update mask goes before the padding mask, and both have the shape {1, positions}.
    return DecodingInputs({50258}, MLMultiArray({1}, MLMultiArrayDataType::Int32), MLMultiArray({1}, MLMultiArrayDataType::Int32),
                          MLMultiArray({1, embedding, 1, positions}, MLMultiArrayDataType::Float16),
                          MLMultiArray({1, embedding, 1, positions}, MLMultiArrayDataType::Float16),
                          MLMultiArray({positions, 3}, MLMultiArrayDataType::Float16), updateMask, paddingMask,
                          MLMultiArray({1, embedding, 1, positions}, MLMultiArrayDataType::Float16),
                          MLMultiArray({1, embedding, 1, positions}, MLMultiArrayDataType::Float16));
}

// Reads the first row through numberAt, which gives doubles for the Float16 and the Int32 mask
// alike, so both can be compared with the same kind of expected list.
std::vector<double> row(const MLMultiArray& mask) {
    std::vector<double> values;
    for (int i = 0; i < mask.shape().back(); ++i) values.push_back(mask.numberAt({0, i}));
    return values;
}

TEST(DecodingInputsTest, ResetOpensThePrefilledPositions) {
    struct Case { int prefilled; int context; std::vector<double> padding; std::vector<double> update; };
    const double X = -10000.0;
    // With 3 prefilled positions, 0 to 3 are open in the padding mask and the update mask marks 3,
    // the next one to write. With 6 prefilled but a context of 4, the mark stops at 3, the last
    // position inside the context, while the cache length still reports 6.
    for (const auto& c : std::vector<Case>{
             {3, 6, {0, 0, 0, 0, X, X}, {0, 0, 0, 1, 0, 0}},
             {0, 6, {0, X, X, X, X, X}, {1, 0, 0, 0, 0, 0}},
             {6, 4, {0, 0, 0, 0, X, X}, {0, 0, 0, 1, 0, 0}},
             // A context beyond the cache length is clamped to it instead of writing past the masks.
             {2, 50, {0, 0, 0, X, X, X}, {0, 0, 1, 0, 0, 0}},
         }) {
        DecodingInputs inputs = makeInputs(6);
        inputs.kvCacheUpdateMask().setNumberAt({0, 5}, 1);  // stale state from an earlier window
        inputs.decoderKeyPaddingMask().setNumberAt({0, 5}, 0);
        inputs.reset(c.prefilled, c.context);
        EXPECT_EQ(inputs.cacheLength().number(0), c.prefilled);
        // A context that covers the cache rewrites the whole row, so the whole row is compared.
        // For a shorter context the entries past it are not asserted, and the table's values there
        // have no effect.
        if (c.context >= 6) {
            EXPECT_EQ(row(inputs.decoderKeyPaddingMask()), c.padding) << c.prefilled << "/" << c.context;
            EXPECT_EQ(row(inputs.kvCacheUpdateMask()), c.update) << c.prefilled << "/" << c.context;
        } else {
            auto padding = row(inputs.decoderKeyPaddingMask());
            auto update = row(inputs.kvCacheUpdateMask());
            EXPECT_EQ(std::vector<double>(padding.begin(), padding.begin() + c.context),
                      std::vector<double>(c.padding.begin(), c.padding.begin() + c.context));
            EXPECT_EQ(std::vector<double>(update.begin(), update.begin() + c.context),
                      std::vector<double>(c.update.begin(), c.update.begin() + c.context));
        }
    }
}

TEST(DecodingInputsTest, ZeroContextOnlySetsTheCacheLength) {
    DecodingInputs inputs = makeInputs(4);
    const auto padding = row(inputs.decoderKeyPaddingMask());
    const auto update = row(inputs.kvCacheUpdateMask());
    // The cache length is written even when there is no context to open, but both masks must keep
    // the values they had before the call.
    inputs.reset(3, 0);
    EXPECT_EQ(inputs.cacheLength().number(0), 3);
    EXPECT_EQ(row(inputs.decoderKeyPaddingMask()), padding);
    EXPECT_EQ(row(inputs.kvCacheUpdateMask()), update);
    inputs.reset(1, -5);  // a negative context is treated as none
    EXPECT_EQ(row(inputs.kvCacheUpdateMask()), update);
}

TEST(DecodingFallbackTest, TestsRunInOrderAndTheFirstThatFiresDecides) {
    const DecodingOptions options;  // thresholds 0.6 silence, 2.4 compression, -1.0 log prob
    struct Case { bool firstTooLow; float noSpeech; float ratio; float avg; std::optional<DecodingFallback> expected; };
    // Comparisons with NaN are false, so no limit counts as crossed. A check rewritten in negated
    // form, such as !(ratio <= limit), would fire on NaN and break the last row.
    const float nan = std::nanf("");
    // The first three rows also cross limits tested later, which proves the order: 0.7, 3.0 and
    // -2.0 cross all three thresholds, yet silence decides. Values exactly on a threshold (0.6,
    // 2.4, -1.0) do not fire, so the comparisons are strict.
    for (const auto& c : std::vector<Case>{
             {true, 0.9f, 1.0f, 0.0f, DecodingFallback{true, "firstTokenLogProbThreshold"}},
             {false, 0.7f, 3.0f, -2.0f, DecodingFallback{false, "silence"}},
             {false, 0.1f, 3.0f, -2.0f, DecodingFallback{true, "compressionRatioThreshold"}},
             {false, 0.1f, 1.0f, -2.0f, DecodingFallback{true, "logProbThreshold"}},
             {false, 0.6f, 2.4f, -1.0f, std::nullopt},
             {false, nan, nan, nan, std::nullopt},
         }) {
        EXPECT_EQ(DecodingFallback::make(options, c.firstTooLow, c.noSpeech, c.ratio, c.avg), c.expected)
            << c.noSpeech << " " << c.ratio << " " << c.avg;
    }
    // An unset threshold switches its test off. The measurements 1.0, 100 and -100 would each
    // cross the default limits, so a reader that fell back to the defaults would fail here.
    const DecodingOptions unset({.compressionRatioThreshold = std::nullopt,
                                 .logProbThreshold = std::nullopt,
                                 .noSpeechThreshold = std::nullopt});
    EXPECT_EQ(DecodingFallback::make(unset, false, 1.0f, 100.0f, -100.0f), std::nullopt);
}

TEST(DecodingResultTest, EmptyResults) {
    const DecodingResult empty = DecodingResult::emptyResults();
    EXPECT_TRUE(empty.text.empty());
    EXPECT_TRUE(empty.tokens.empty());
    EXPECT_EQ(empty.temperature, 0.0f);
    // These three are unset, not filled with default objects, so code that receives an empty
    // result has to test them before use.
    EXPECT_FALSE(empty.fallback);
    EXPECT_FALSE(empty.cache);
    EXPECT_FALSE(empty.timings);
}

}  // namespace
}  // namespace murmelo
