/*
 * Checks the two steps that predict converted size from a safetensors header: reading the header
 * length from the first eight bytes, then adding up tensor sizes from the header's JSON. Input
 * that cannot be believed must give no value rather than a wrong number.
 */
#include "platform/model_repository/converted_size_estimate.h"

#include <gtest/gtest.h>

#include <string>

namespace tandro {
namespace {

// Writes the length lowest byte first, as safetensors stores it: 1234 is 0x04D2, giving D2, 04 and
// six zero bytes.
std::string lengthPrefix(std::uint64_t length) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return bytes;
}

TEST(ConvertedSizeEstimateTest, HeaderLengthsAreBelievedOnlyWithinBounds) {
    EXPECT_EQ(ConvertedSizeEstimate::headerLength(lengthPrefix(1234)), 1234u);
    EXPECT_EQ(ConvertedSizeEstimate::headerLength(lengthPrefix(1234) + "{\"a\""), 1234u);
    EXPECT_FALSE(ConvertedSizeEstimate::headerLength("short").has_value());
    EXPECT_FALSE(ConvertedSizeEstimate::headerLength(lengthPrefix(0)).has_value());
    // One past the limit, so the bound itself is tested and not just an absurd length.
    EXPECT_FALSE(ConvertedSizeEstimate::headerLength(lengthPrefix(ConvertedSizeEstimate::kMaxHeaderBytes + 1)).has_value());
    EXPECT_FALSE(ConvertedSizeEstimate::headerLength(lengthPrefix(~std::uint64_t{0})).has_value());
}

// Matrices become F16 and vectors F32 whatever the stored dtype, so F16 matrices do not halve.
TEST(ConvertedSizeEstimateTest, TheEstimateFollowsShapesNotStoredDtypes) {
    // Both matrix cases expect 64 + 32 = 96 bytes, though the F16 data takes only 80. An empty
    // shape is one element of 4 bytes. In the overflow case 2^32 times 2^32 would wrap to 0 in 64
    // bits.
    const struct {
        const char* name;
        std::string header;
        std::optional<std::uint64_t> bytes;
    } cases[] = {
        {"F32 matrix and vector", R"({"w":{"dtype":"F32","shape":[4,8],"data_offsets":[0,128]},"b":{"dtype":"F32","shape":[8],"data_offsets":[128,160]}})", 4 * 8 * 2 + 8 * 4},
        {"F16 matrix and vector", R"({"w":{"dtype":"F16","shape":[4,8],"data_offsets":[0,64]},"b":{"dtype":"F16","shape":[8],"data_offsets":[64,80]}})", 4 * 8 * 2 + 8 * 4},
        {"metadata ignored", R"({"__metadata__":{"format":"pt"},"s":{"dtype":"F32","shape":[],"data_offsets":[0,4]}})", 4},
        {"not JSON", "{\"w\":", std::nullopt},
        {"shape not a list", R"({"w":{"dtype":"F32","shape":"big"}})", std::nullopt},
        {"negative size", R"({"w":{"dtype":"F32","shape":[-1,4]}})", std::nullopt},
        {"overflowing count", R"({"w":{"dtype":"F32","shape":[4294967296,4294967296,16]}})", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConvertedSizeEstimate::convertedBytes(c.header), c.bytes) << c.name;
    }
}

}  // namespace
}  // namespace tandro
