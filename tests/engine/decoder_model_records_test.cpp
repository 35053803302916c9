/*
 * Checks the text printed for a set of decoder inputs, and the basic behaviour of the decoder's
 * input, output and prefill types. The table tests build small arrays with a few marked cells, log
 * them through the process-wide logger and compare the captured lines. That logger is shared
 * state, so the fixture installs its own callback and puts the level back after each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/decoding/decoder_inputs_debug_table.h"
#include "engine/decoding/text_decoder_ml_multi_array_input_type.h"
#include "engine/decoding/text_decoder_ml_multi_array_output_type.h"
#include "engine/models/text_decoder_context_prefill.h"
#include "engine/support/logging.h"

namespace murmelo {
namespace {

// Marks position 1 with values that Float16 holds exactly (0.5 in the keys, 0.25 in the
// alignment), so a printed row shows whether each column was read from the right cell. Position 0
// is the one open to attention: update mask 1, padding 0.
DecodingInputs makeInputs(int embed, int length, int frames) {
    auto f16 = [](std::vector<int> shape, float value) {
        return MLMultiArray::initFilled(shape, MLMultiArrayDataType::Float16, value);
    };
    auto mask = MLMultiArray::initFilled({1, length}, MLMultiArrayDataType::Int32, 0);
    mask.setNumber(0, 1);
    auto padding = f16({1, length}, -10000.0f);
    padding.setNumber(0, 0);
    auto keys = f16({1, embed, 1, length}, 0.0f);
    // Flat index 1 is embedding 0, position 1, because the sequence axis comes last.
    keys.setNumber(1, 0.5);
    auto alignment = f16({length, frames}, 0.0f);
    alignment.setNumber(static_cast<std::size_t>(frames), 0.25);  // row 1, column 0
    return DecodingInputs({50258}, MLMultiArray::initInt32({50258}, 1), MLMultiArray::initInt32({0}, 1), keys,
                          f16({1, embed, 1, length}, 0.0f), alignment, mask, padding,
                          MLMultiArray({1, embed, 1, length}, MLMultiArrayDataType::Float16),
                          MLMultiArray({1, embed, 1, length}, MLMultiArrayDataType::Float16));
}

class DebugTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousLevel_ = Logging::shared().logLevel();
        Logging::shared().setLoggingCallback([this](const std::string& line) { lines_.push_back(line); });
    }
    void TearDown() override {
        // The callback captures this fixture, so it must be removed before the fixture is
        // destroyed.
        Logging::shared().setLoggingCallback(std::nullopt);
        Logging::shared().setLogLevel(previousLevel_);
    }
    std::vector<std::string> lines_;
    Logging::LogLevel previousLevel_{};
};

TEST_F(DebugTableTest, WritesHeaderAndTheFirstRowsAtDebugLevelOnly) {
    auto inputs = makeInputs(8, 224, 1500);
    Logging::shared().setLogLevel(Logging::LogLevel::info);
    logDecoderInputsDebugTable(inputs, 0);
    EXPECT_TRUE(lines_.empty());

    Logging::shared().setLogLevel(Logging::LogLevel::debug);
    logDecoderInputsDebugTable(inputs, 0);
    // Three heading lines, then four rows more than the second argument: 0 gives 4, and 3 gives 7
    // below.
    ASSERT_EQ(lines_.size(), 3u + 4u);
    EXPECT_EQ(lines_[0], "--------------- DECODER INPUTS DEBUG ---------------");
    EXPECT_EQ(lines_[1], "Cache Length:  0 Input Token: 50258");
    EXPECT_EQ(lines_[2], "Key Cache | Val Cache | Align Cache | Update Mask | Decoder Mask | Position");
    EXPECT_EQ(lines_[3], " 0.000000 |  0.000000 |  0.000000 |           1 |            0 | 0");
    EXPECT_EQ(lines_[4], " 0.500000 |  0.000000 |  0.250000 |           0 |       -10000 | 1");

    // Without this the second count would include the first table.
    lines_.clear();
    logDecoderInputsDebugTable(inputs, 3);
    EXPECT_EQ(lines_.size(), 3u + 7u);
    EXPECT_EQ(lines_.back().substr(lines_.back().size() - 3), "| 6");
}

TEST_F(DebugTableTest, SmallerArraysNeverReadOutside) {
    auto inputs = makeInputs(4, 6, 10);
    Logging::shared().setLogLevel(Logging::LogLevel::debug);
    // 220 would ask for 224 rows, but these arrays have only 6 positions.
    logDecoderInputsDebugTable(inputs, 220);
    EXPECT_EQ(lines_.size(), 3u + 6u) << "rows stop at the masks' length";
    // Each value takes 9 characters and each separator 3, so the third column starts at 2 * 12 =
    // 24. With 10 frames, row 1 begins at flat index 10.
    EXPECT_EQ(lines_[4].substr(24, 9), " 0.250000") << "column 0 of row 1 follows the array's own row stride";
}

TEST(DecoderModelRecordsTest, RecordsShareArraysAndThePrefillHolderStartsEmpty) {
    const auto ids = MLMultiArray::initInt32({7}, 1);
    const TextDecoderMLMultiArrayInputType input(ids, ids, ids, ids, ids, ids, ids);
    const TextDecoderMLMultiArrayInputType copy = input;
    // Copying the record copies array handles, so a write through one is visible through the
    // other.
    EXPECT_TRUE(copy.decoderKeyPaddingMask.sharesStorageWith(ids));
    const TextDecoderInputType& marker = input;
    EXPECT_NE(dynamic_cast<const TextDecoderMLMultiArrayInputType*>(&marker), nullptr);

    const TextDecoderMLMultiArrayOutputType empty;
    EXPECT_FALSE(empty.logits.has_value());
    EXPECT_FALSE(empty.cache.has_value());

    TextDecoderContextPrefill prefill;
    EXPECT_EQ(prefill.model(), nullptr);
    EXPECT_EQ(prefill.modelState(), ModelState::unloaded);
}

}  // namespace
}  // namespace murmelo
