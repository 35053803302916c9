#include "platform/ml/safetensors_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "platform/ml/float16.h"
#include "platform/ml/ml_error.h"
#include "platform/ml/safetensors_writer.h"
#include "tests/support/temp_dir.h"

namespace murmelo {
namespace {

TEST(SafetensorsFileTest, HalfMatricesComeFromAnyFloatDtypeAndOutliveTheFile) {
    const std::vector<float> values{0.5f, -1.25f, 3.0e-3f, 65504.0f, -0.0f, 7.0f};
    std::string bfloat;
    for (const float v : values) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        const std::uint16_t top = static_cast<std::uint16_t>(bits >> 16);
        bfloat.append(reinterpret_cast<const char*>(&top), 2);
    }
    tandro::test::TempDir folder;
    SafetensorsWriter writer;
    writer.addRaw("a_byte", "U8", {1}, std::string(1, '\x01'));  // pushes the next tensor to an odd offset
    writer.addFloat16("b_half", {2, 3}, values);
    writer.addFloat32("c_single", {2, 3}, values);
    writer.addRaw("d_brain", "BF16", {2, 3}, bfloat);
    writer.addFloat16("e_half", {3, 2}, values);
    writer.write(folder / "w.safetensors");

    std::vector<HalfMatrix> matrices;
    {
        const SafetensorsFile file = SafetensorsFile::open(folder / "w.safetensors");
        for (const char* name : {"b_half", "c_single", "d_brain"}) matrices.push_back(file.halfMatrix(name, {2, 3}));
        matrices.push_back(file.halfMatrix("e_half", {3, 2}));
        try {
            file.halfMatrix("b_half", {3, 2});
            ADD_FAILURE() << "expected a shape error";
        } catch (const MLError& e) {
            EXPECT_NE(std::string(e.what()).find("tensor 'b_half' has shape [2, 3], expected [3, 2]"), std::string::npos);
        }
    }
    // The file object is gone; the matrices keep their storage (the mapping or a copy).
    for (const HalfMatrix& m : matrices) {
        ASSERT_NE(m.owner, nullptr);
        EXPECT_EQ(m.count(), values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            const float expected = halfToFloat(floatToHalf(values[i]));
            if (&m == &matrices[2]) {
                EXPECT_NEAR(halfToFloat(m.data[i]), values[i], std::abs(values[i]) * 1e-2) << i;  // bfloat16 is coarser
            } else {
                EXPECT_EQ(halfToFloat(m.data[i]), expected) << i;
            }
        }
    }
    EXPECT_EQ(matrices[0].rows, 2);
    EXPECT_EQ(matrices[0].columns, 3);
    EXPECT_EQ(matrices[3].rows, 3);
    EXPECT_EQ(matrices[3].row(2)[1], floatToHalf(values[5]));
}

}  // namespace
}  // namespace murmelo
