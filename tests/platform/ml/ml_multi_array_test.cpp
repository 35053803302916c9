/*
 * Exercises the array and number types the model runtime exchanges: multi-arrays, their pixel
 * buffers, half floats, compute-unit names and tensors. Expected values are written out by hand,
 * and offsets can be followed as index times stride. Refusals are checked by exception type, and
 * by exact text where that text counts. The tests share no state, so their order is free.
 */
#include "platform/ml/ml_multi_array.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/ml/float16.h"
#include "platform/ml/ml_compute_units.h"
#include "platform/ml/ml_multi_array_creation_error.h"

namespace murmelo {
namespace {

TEST(MLMultiArrayTest, InitFilledSetsEveryElementOfEveryTypeAndConvertsForeignValues) {
    struct Case {
        MLMultiArrayDataType type;
        MLScalar value;
        double expected;
    };
    const Case cases[] = {
        {MLMultiArrayDataType::Float32, 0.0f, 0.0},
        {MLMultiArrayDataType::Float32, 1.5, 1.5},  // a double for a Float32 array is converted
        {MLMultiArrayDataType::Float64, 2.25, 2.25},
        {MLMultiArrayDataType::Float64, 3.5f, 3.5},
        {MLMultiArrayDataType::Float16, -10000.0f, -10000.0},
        {MLMultiArrayDataType::Int32, std::int32_t{50258}, 50258.0},
        {MLMultiArrayDataType::Int32, 7.0f, 7.0},
        {MLMultiArrayDataType::Int8, std::int8_t{-3}, -3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(dataTypeName(c.type)));
        const auto array = MLMultiArray::initFilled({1, 2, 1, 3}, c.type, c.value);
        ASSERT_EQ(array.count(), 6u);
        // The shape {1, 2, 1, 3} gives 1*2*1*3 = 6 elements. Exact equality is fair because each
        // value fits its type: half floats near 10000 lie 8 apart, and 10000 = 1250*8.
        for (std::size_t i = 0; i < array.count(); ++i) {
            EXPECT_EQ(array.number(i), c.expected);
        }
    }
}

TEST(MLMultiArrayTest, InitFilledRefusesValuesTheTypeCannotHoldAndFloat16WithoutShape) {
    // Int8 ends at 127, so 300 must be refused; wrapping it would quietly store 300 - 256 = 44.
    EXPECT_THROW(MLMultiArray::initFilled({2}, MLMultiArrayDataType::Int8, std::int32_t{300}), std::invalid_argument);
    // NaN has no integer value, and casting it to an integer is undefined in C++, so it has to be
    // caught before the conversion.
    EXPECT_THROW(MLMultiArray::initFilled({2}, MLMultiArrayDataType::Int32, std::numeric_limits<double>::quiet_NaN()),
                 std::invalid_argument);
    // An empty shape has no last dimension to give the buffer a width. The try block is there
    // because the error's case and text are checked, not just its type.
    try {
        MLMultiArray::initFilled({}, MLMultiArrayDataType::Float16, 0.0f);
        FAIL() << "expected pixelBufferFailed";
    } catch (const MLMultiArrayCreationError& error) {
        EXPECT_EQ(error.errorCase(), MLMultiArrayCreationError::Case::pixelBufferFailed);
        EXPECT_STREQ(error.what(), "Failed to create IOSurface-backed pixel buffer for MLMultiArray");
    }
}

TEST(MLMultiArrayTest, Float16ArraySitsOnAPlaneOfLastDimensionByOtherDimensions) {
    const auto array = MLMultiArray::initFilled({1, 2, 1, 3}, MLMultiArrayDataType::Float16, -10000.0f);
    ASSERT_TRUE(array.pixelBuffer().has_value());
    // The last dimension, 3, becomes the width; the others multiply to the height, 1*2*1 = 2. With
    // the single dimension {5} below, the product over no other dimensions is 1.
    EXPECT_EQ(array.pixelBuffer()->width, 3);
    EXPECT_EQ(array.pixelBuffer()->height, 2);
    EXPECT_EQ(MLMultiArray::makePixelBuffer({5})->height, 1);
    EXPECT_FALSE(MLMultiArray::makePixelBuffer({}).has_value());
}

TEST(MLMultiArrayTest, InitInt32ShapesTheValuesAlongTheLastDimension) {
    const auto flat = MLMultiArray::initInt32({50258, 50259}, 1);
    EXPECT_EQ(flat.shape(), (std::vector<int>{2}));
    EXPECT_EQ(flat.data<std::int32_t>()[0], 50258);
    EXPECT_EQ(flat.data<std::int32_t>()[1], 50259);
    // A rank above one puts ones in front: two values at rank 3 become {1, 1, 2}.
    EXPECT_EQ(MLMultiArray::initInt32({50258, 50259}, 3).shape(), (std::vector<int>{1, 1, 2}));
    // 2^40 does not fit 32 bits; it is refused rather than cut down to its low bits, which are 0.
    EXPECT_THROW(MLMultiArray::initInt32({std::int64_t{1} << 40}, 1), std::out_of_range);
}

TEST(MLMultiArrayTest, LinearOffsetUsesTheShorterOfIndexAndStrides) {
    const MLMultiArray array({2, 2, 30}, MLMultiArrayDataType::Float32);
    // 0*60 + 2*30 + 5*1 = 65. Index 2 lies past the second dimension's size of 2, so the offset is
    // plain arithmetic without a bounds check.
    EXPECT_EQ(array.linearOffset({0, 2, 5}, std::vector<int>{60, 30, 1}), 65);
    // With two strides the third index drops out: 0*60 + 2*30 = 60.
    EXPECT_EQ(array.linearOffset({0, 2, 5}, std::vector<int>{60, 30}), 60);
    EXPECT_EQ(array.linearOffset({1, 1, 1}), 60 + 30 + 1);
}

TEST(MLMultiArrayTest, FillWritesOnlyTheAddressedElementsAndChecksBounds) {
    auto mask = MLMultiArray::initFilled({1, 6}, MLMultiArrayDataType::Float16, -10000.0f);
    mask.fill({{0, 0}, {0, 3}}, 0.0f);
    EXPECT_EQ(mask.toFloatVector(), (std::vector<float>{0, -10000, -10000, 0, -10000, -10000}));
    // The first index is valid and the second is not. For element 1 to keep its value, the whole
    // list must be checked before the first write.
    EXPECT_THROW(mask.fill({{0, 1}, {0, 6}}, 0.0f), std::out_of_range);
    EXPECT_EQ(mask.number(1), -10000.0) << "a refused fill writes nothing";
}

TEST(MLMultiArrayTest, FillLastDimensionHonoursStridesAndEmptyRanges) {
    MLMultiArray logits({1, 1, 8}, MLMultiArrayDataType::Float32, {8, 8, 1});
    // The end is exclusive, so 5 to 5 writes nothing, and 2 to 4 below writes elements 2 and 3.
    logits.fillLastDimension(5, 5, 9.0f);
    EXPECT_EQ(logits.toFloatVector(), std::vector<float>(8, 0.0f));
    logits.fillLastDimension(2, 4, -1.0f);
    EXPECT_EQ(logits.toFloatVector(), (std::vector<float>{0, 0, -1, -1, 0, 0, 0, 0}));

    MLMultiArray strided({1, 1, 3}, MLMultiArrayDataType::Float32, {6, 6, 2});
    // With stride 2 the three elements lie at storage places 0, 2 and 4. number() counts storage
    // places, so number(2) reads the second element and number(1) a gap.
    strided.fillLastDimension(0, 3, 4.0f);
    EXPECT_EQ(strided.number(2), 4.0);
    EXPECT_EQ(strided.number(1), 0.0) << "gaps between strided elements stay untouched";

    MLMultiArray wrong({1, 8}, MLMultiArrayDataType::Float32);
    EXPECT_THROW(wrong.fillLastDimension(0, 1, 0.0f), std::invalid_argument);
    EXPECT_THROW(logits.fillLastDimension(6, 9, 0.0f), std::out_of_range);
}

TEST(MLMultiArrayTest, CopiesShareStorageAndMutationAdvancesTheVersion) {
    MLMultiArray a({4}, MLMultiArrayDataType::Float32);
    MLMultiArray shared = a;
    // Read through one handle before the write through the other: the version must belong to the
    // shared storage, not to the handle.
    const auto version = a.contentVersion();
    shared.setNumber(1, 3.0);
    EXPECT_EQ(a.number(1), 3.0);
    EXPECT_GT(a.contentVersion(), version);
    MLMultiArray deep = a.copy();
    deep.setNumber(1, 5.0);
    EXPECT_EQ(a.number(1), 3.0);
    EXPECT_FALSE(deep.sharesStorageWith(a));
}

TEST(Float16Test, ConversionsRoundTripRepresentableValuesAndRoundToNearest) {
    // Among them are the limits of the half format: 65504 is the largest finite value,
    // 6.1035156e-05 the smallest normal one and 5.9604645e-08 the smallest above zero.
    for (float v : {0.0f, -0.0f, 1.0f, -2.5f, 65504.0f, 6.1035156e-05f, 5.9604645e-08f, -10000.0f}) {
        EXPECT_EQ(halfToFloat(floatToHalf(v)), v);
    }
    EXPECT_EQ(halfToFloat(floatToHalf(1.0f + 1.0f / 4096.0f)), 1.0f);  // below half a unit: rounds down
    EXPECT_TRUE(std::isinf(halfToFloat(floatToHalf(1e6f))));
    EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(std::numeric_limits<float>::quiet_NaN()))));
    // 19 is no multiple of 4, 8 or 16, so a bulk conversion in blocks of such widths has a
    // remainder to finish. The results are compared as bit patterns with the single conversion.
    std::vector<float> values(19);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * 0.37f - 3.0f;
    std::vector<std::uint16_t> bulk(values.size());
    floatToHalf(values.data(), bulk.data(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(bulk[i], floatToHalf(values[i]));
}

TEST(MLComputeUnitsTest, NamesFollowTheRawValue) {
    EXPECT_EQ(caseName(MLComputeUnits::cpuAndNeuralEngine), "cpuAndNeuralEngine");
    EXPECT_EQ(caseName(static_cast<MLComputeUnits>(7)), "unknown");
    EXPECT_EQ(displayName(static_cast<MLComputeUnits>(3)), "Neural Engine");
    EXPECT_EQ(displayName(MLComputeUnits::cpuAndGPU), "GPU");
}

}  // namespace
}  // namespace murmelo

#include "platform/ml/ml_tensor.h"

namespace murmelo {
namespace {

TEST(MLTensorTest, ConversionsDispatchOnTheScalarType) {
    const MLTensor ints({2}, std::vector<std::int32_t>{3, 7});
    EXPECT_EQ(ints.toFloatArray(), (std::vector<float>{3.0f, 7.0f}));
    EXPECT_EQ(ints.asIntArray(), (std::vector<std::int64_t>{3, 7}));
    const auto array = ints.toMultiArray();
    EXPECT_EQ(array.dataType(), MLMultiArrayDataType::Int32);
    EXPECT_EQ(array.number(1), 7.0);

    const MLTensor floats({1, 2}, std::vector<float>{0.5f, -1.0f});
    EXPECT_EQ(floats.asMultiArray().toFloatVector(), (std::vector<float>{0.5f, -1.0f}));

    const MLTensor half(MLMultiArray::initFilled({2}, MLMultiArrayDataType::Float16, 1.0f));
    try {
        half.toFloatArray();
        FAIL() << "Float16 tensors are not read as floats";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unsupported scalar type: Float16");
    }
    // Refused too, although the tensor was made from a multi-array: the conversion goes by scalar
    // type.
    EXPECT_THROW(half.toMultiArray(), std::invalid_argument);
}

}  // namespace
}  // namespace murmelo
