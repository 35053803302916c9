/*
 * Checks reading tensors back along two paths. In one, a writer puts the same six values on disk
 * in several encodings, and matrices taken from the opened file are compared after the file object
 * is destroyed. In the other, fileOf assembles the bytes by hand, so that headers of any form
 * reach the parser directly from memory. Refusals on both paths arrive as MLError and are told
 * apart by a piece of their message, so rewording a message means changing the text expected here.
 */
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
        // A bfloat16 is the upper half of a float's bits, so the shift truncates: 65504 is
        // 0x477FE000, keeps 0x477F and reads back as 65280.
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

    // Declared outside the inner block so that the matrices are still there once the file is
    // destroyed. The order of the pushes matters: the checks below find the bfloat16 matrix at
    // index 2 and the 3 x 2 one at index 3.
    std::vector<HalfMatrix> matrices;
    {
        const SafetensorsFile file = SafetensorsFile::open(folder / "w.safetensors");
        for (const char* name : {"b_half", "c_single", "d_brain"}) matrices.push_back(file.halfMatrix(name, {2, 3}));
        matrices.push_back(file.halfMatrix("e_half", {3, 2}));
        try {
            // Both shapes hold six elements, so a check of the element count alone would let this
            // one through.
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
            // The expected value takes the same trip through half precision, because 3.0e-3 has no
            // exact half; 65504 is the largest finite one.
            const float expected = halfToFloat(floatToHalf(values[i]));
            if (&m == &matrices[2]) {
                // Dropping the low 16 bits loses less than 1/128 of a normal value, about 0.8%,
                // which the 1% tolerance covers.
                EXPECT_NEAR(halfToFloat(m.data[i]), values[i], std::abs(values[i]) * 1e-2) << i;  // bfloat16 is coarser
            } else {
                EXPECT_EQ(halfToFloat(m.data[i]), expected) << i;
            }
        }
    }
    EXPECT_EQ(matrices[0].rows, 2);
    EXPECT_EQ(matrices[0].columns, 3);
    EXPECT_EQ(matrices[3].rows, 3);
    // Row 2 of two columns starts at element 4, so its column 1 is values[5]. Rows and columns
    // swapped would land elsewhere.
    EXPECT_EQ(matrices[3].row(2)[1], floatToHalf(values[5]));
}

// A file whose header is `header` (padded to a multiple of 8) and whose data is `data`.
std::string fileOf(std::string header, const std::string& data) {
    // The outer remainder keeps a header that already fits from gaining eight spaces: 13 bytes get
    // 3, 16 get none.
    header.append((8 - header.size() % 8) % 8, ' ');
    std::string bytes(8, '\0');
    // The length goes first, as eight bytes with the lowest in front, and counts the padding: 304
    // is 0x130, stored as 0x30, 0x01 and six zeros.
    for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((header.size() >> (8 * i)) & 0xFF);
    return bytes + header + data;
}

// The header is read within its caps, keeping only what the tensors need: whatever else it holds
// (metadata nested within the limit, fields of its own) is passed over, and a header past either
// cap is refused, naming the cap, before any of it is parsed.
TEST(SafetensorsFileTest, HeadersAreReadWithinTheirCaps) {
    const std::string tensor = R"("t":{"dtype":"I8","shape":[2],"data_offsets":[0,2]})";
    // The header object and its metadata object are two levels already, so 13 arrays reach level
    // 15, within the limit of 16, while the 15 arrays of the refused case reach 17.
    const std::string nested13 = std::string(13, '[') + std::string(13, ']');
    const struct {
        const char* name;
        std::string header;
        const char* refusal;  // nothing: read
    } cases[] = {
        {"plain", "{" + tensor + "}", nullptr},
        {"nested metadata and fields of its own", R"({"__metadata__":{"format":"pt","junk":)" + nested13 + "}," +
                                                      R"("t":{"extra":{"a":[1,[2]]},"dtype":"I8","shape":[2],"data_offsets":[0,2]}})",
         nullptr},
        {"nested past the limit", R"({"__metadata__":{"junk":)" + std::string(15, '[') + std::string(15, ']') + "}," + tensor + "}",
         "nested more than 16 levels deep"},
        {"nested 100,000 deep", R"({"__metadata__":{"junk":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}}",
         "nested more than 16 levels deep"},
        {"past the cap", R"({"__metadata__":{"pad":")" + std::string(SafetensorsFile::kMaxHeaderBytes, ' ') + R"("},)" + tensor + "}",
         "bytes a header may have"},
        {"an entry that is no object", R"({"t":[1,2]})", "tensor 't' has a malformed entry"},
        {"a shape of too many dimensions", R"({"t":{"dtype":"I8","shape":[1,1,1,1,1,1,1,1,2],"data_offsets":[0,2]}})",
         "tensor 't' has a malformed entry"},
        {"not an object", "[]", "header is not a JSON object"},
        {"not JSON", "{\"t\":", "header is not valid JSON"},
    };
    // Each header gets the two data bytes "ab", which is what offsets 0 to 2 of the I8 tensor
    // cover. The shape of nine dimensions also multiplies out to 2, so its size agrees with the
    // data and only the number of dimensions is wrong.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const auto file = SafetensorsFile::parse(fileOf(c.header, "ab"), "w.safetensors");
            // Reached only when parsing succeeded, so a case that names a refusal fails here.
            EXPECT_EQ(c.refusal, nullptr);
            EXPECT_EQ(file.bytesOf("t"), "ab");
            EXPECT_EQ(file.tensor("t").shape, (std::vector<std::int64_t>{2}));
        } catch (const MLError& e) {
            // This has to be an ASSERT: it leaves the test before a null refusal is handed to
            // find.
            ASSERT_NE(c.refusal, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
            // Some of these headers are huge, so the bound shows that a message does not quote the
            // header it refuses.
            EXPECT_LT(std::string(e.what()).size(), 300u);
        }
    }
}

}  // namespace
}  // namespace murmelo
