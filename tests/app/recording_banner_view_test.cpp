/*
 * Checks that elapsed seconds are shown as minutes and seconds, where fractions are cut off, not
 * rounded, and minutes run on past 59 without hours.
 */
#include "app/recording_banner_view.h"

#include <gtest/gtest.h>

namespace tandro {
namespace {

TEST(RecordingBannerViewTest, ElapsedText) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0, "00:00"}, {59.5, "00:59"}, {60, "01:00"}, {3599.5, "59:59"},
                 {3600, "60:00"}, {3725, "62:05"}, {6000, "100:00"}};
    for (const auto& c : cases) EXPECT_EQ(RecordingBannerView::elapsedText(c.seconds), QString(c.text)) << c.seconds;
}

}  // namespace
}  // namespace tandro
