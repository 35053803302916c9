/*
 * Runs a table of byte counts through the formatter, with several values picked where rounding
 * carries into the next unit.
 */
#include "core/byte_size_text.h"

#include <gtest/gtest.h>

namespace tandro {
namespace {

TEST(ByteSizeText, DecimalUnitsWholeBelowAGigabyteTwoDecimalsAbove) {
    // 999'499 is 999.499 KB and rounds down, while 999'600 would round to 1000 KB and so moves up
    // a unit.
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {12'400, "12 KB"},
        {999'499, "999 KB"},
        {999'600, "1 MB"},  // not "1000 KB"
        {75'000'000, "75 MB"},
        {484'000'000, "484 MB"},
        {999'700'000, "1.00 GB"},  // not "1000 MB"
        {1'510'000'000, "1.51 GB"},
        {3'060'000'000, "3.06 GB"},
        {2'400'000'000'000, "2.40 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(byteSizeText(c.bytes).toStdString(), c.text) << c.bytes;
}

}  // namespace
}  // namespace tandro
