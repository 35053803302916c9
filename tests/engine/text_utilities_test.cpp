/*
 * Checks that the compression ratio separates repetitive from varied input, for token lists and
 * for strings.
 */
#include "engine/results/text_utilities.h"

#include <gtest/gtest.h>

namespace murmelo {
namespace {

TEST(TextUtilitiesTest, RepetitiveTokensCompressFarBetterThanVariedOnes) {
    const std::vector<int> repeated(100, 1234);
    std::vector<int> varied;
    // Gives 25 distinct ids from 1000 to 24448; the products stay below 40000, so none wraps.
    for (int i = 0; i < 25; ++i) varied.push_back(1000 + i * 977 % 40000);
    EXPECT_GT(TextUtilities::compressionRatio(repeated), 10.0f);
    EXPECT_LT(TextUtilities::compressionRatio(varied), 2.4f);
    EXPECT_EQ(TextUtilities::compressionRatio(std::vector<int>{}), 0.0f);
    EXPECT_GT(TextUtilities::compressionRatio(std::string(200, 'a')), 10.0f);
}

}  // namespace
}  // namespace murmelo
