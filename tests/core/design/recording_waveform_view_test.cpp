/*
 * Checks the widget that draws an AudioLevelMonitor's levels as bars. Each new level shifts the
 * view's history at once, and an animation then moves the displayed heights towards it. The tests
 * read the history directly, step the animation by hand to see the heights between, and jump it to
 * its end before sampling pixels.
 */
#include "core/design/recording_waveform_view.h"

#include "core/audio_level_monitor.h"
#include "core/design/design_easing.h"
#include "render_support.h"
#include "tests/support/qt_test_app.h"

#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace tandro {
namespace {

using test::pixelNear;

class RecordingWaveformViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        AppearanceCenter::shared().setAppearance(Appearance::light);
    }
    static void settle(RecordingWaveformView& view) {
        auto* animation = view.findChild<QVariantAnimation*>();
        // Moves the displayed heights to their targets at once, so pictures do not depend on
        // elapsed time.
        animation->setCurrentTime(animation->duration());
    }
};

TEST_F(RecordingWaveformViewTest, TakesInTheMonitorsNewLevelsWhileActive) {
    AudioLevelMonitor monitor;
    // Set before the view exists, so it counts as already published and writing 0.3 again later
    // adds no bar.
    monitor.setLevel(0.3f);
    RecordingWaveformView view(true, monitor, 5);
    EXPECT_EQ(view.history().levels(), std::vector<float>(5, 0.0f));  // the initial value is not taken in

    monitor.setLevel(0.3f);  // written again, unchanged
    monitor.setLevel(0.6f);
    monitor.setLevel(0.6f);
    monitor.setLevel(1.0f);
    // Four writes give two shifts, because the repeated 0.3 and the repeated 0.6 are not new.
    EXPECT_EQ(view.history().levels(), (std::vector<float>{0, 0, 0, 0.6f, 1.0f}));

    view.setActive(false);  // pause flattens
    EXPECT_EQ(view.history().levels(), std::vector<float>(5, 0.0f));
    monitor.setLevel(0.0f);
    monitor.setLevel(0.5f);
    EXPECT_EQ(view.history().levels(), std::vector<float>(5, 0.0f));
    view.setActive(true);
    monitor.setLevel(0.7f);
    EXPECT_EQ(view.history().levels(), (std::vector<float>{0, 0, 0, 0, 0.7f}));
}

TEST_F(RecordingWaveformViewTest, BarHeightsEaseOutOverEightyMilliseconds) {
    AudioLevelMonitor monitor;
    RecordingWaveformView view(true, monitor, 3);
    auto* animation = view.findChild<QVariantAnimation*>();
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->duration(), 80);
    EXPECT_EQ(animation->easingCurve(), DesignEasing::easeOut());
    monitor.setLevel(1.0f);
    // The new level has started the animation. Pausing it keeps the clock from moving it on while
    // the test picks its own times.
    animation->pause();
    animation->setCurrentTime(0);
    // At time 0 the old heights are still shown, although the history already holds the new level.
    EXPECT_EQ(view.displayedLevels(), std::vector<float>(3, 0.0f));
    animation->setCurrentTime(40);
    // Ease-out: past the halfway height at half time.
    EXPECT_NEAR(view.displayedLevels()[2], DesignEasing::easeOut().valueForProgress(0.5), 1e-3);
    EXPECT_GT(view.displayedLevels()[2], 0.6f);
    animation->setCurrentTime(80);
    EXPECT_EQ(view.displayedLevels(), (std::vector<float>{0, 0, 1.0f}));
}

TEST_F(RecordingWaveformViewTest, RendersOneHundredTwentyCentredCapsules) {
    AudioLevelMonitor monitor;
    test::RenderHost host(QSize(378, 60), QColor(Qt::white));
    auto* view = new RecordingWaveformView(true, monitor, 120, &host);
    // The width of 358 gives bars exactly 1 wide at every third pixel, which lets single columns
    // be sampled below.
    view->setGeometry(10, 10, 358, 40);
    // Thirty different levels, from 1/30 up to 1, fill the last 30 bars and leave the first 90 at
    // zero.
    for (int i = 1; i <= 30; ++i) monitor.setLevel(static_cast<float>(i) / 30.0f);
    settle(*view);
    const QImage image = test::grabWithHost(&host);
    test::saveRender(image, "waveform-120");

    // Bars are 1 wide, 3 apart; the newest (level 1) is at the right end and
    // 34 tall in the full accent; the oldest zeros are 4 tall at 25 %.
    const QColor accent("#3F7C8C");
    const int centreY = 10 + 20;
    // The last bar starts 119 × 3 = 357 into the view, at x = 367 in the picture.
    const int right = 10 + 119 * 3;
    EXPECT_TRUE(pixelNear(image, right, centreY, accent, 4));
    EXPECT_TRUE(pixelNear(image, right, 10 + 3 + 1, accent, 40));   // near its top (antialiased ends)
    EXPECT_TRUE(pixelNear(image, right, 10 + 3 - 2, Qt::white, 4));
    EXPECT_TRUE(pixelNear(image, right + 1, centreY, Qt::white, 4));  // the 2-point gap
    // An opacity of 25 % is an alpha of 0.25 × 255, about 64, blended over the white host.
    EXPECT_TRUE(pixelNear(image, 10, centreY, test::over(QColor(0x3F, 0x7C, 0x8C, 64), Qt::white), 6));
    EXPECT_TRUE(pixelNear(image, 10, centreY - 4, Qt::white, 4));
    // The bar of level 0.5 (15 bars from the end) is 17 tall at 62.5 %.
    const int half = 10 + (119 - 15) * 3;
    // Level 15/30 sits in bar 104, at x = 322, and 0.625 × 255 gives the alpha of 159.
    EXPECT_TRUE(pixelNear(image, half, centreY, test::over(QColor(0x3F, 0x7C, 0x8C, 159), Qt::white), 6));
    // Half of 17 is 8.5, so 11 above the centre is clear of the bar.
    EXPECT_TRUE(pixelNear(image, half, centreY - 11, Qt::white, 4));

    view->setActive(false);
    settle(*view);
    const QImage paused = test::grabWithHost(&host);
    test::saveRender(paused, "waveform-paused");
    // Four above the centre is outside a bar 4 tall, so the newest bar has shrunk as well.
    EXPECT_TRUE(pixelNear(paused, right, centreY - 4, Qt::white, 4));
    EXPECT_TRUE(pixelNear(paused, right, centreY, test::over(QColor(0x3F, 0x7C, 0x8C, 64), Qt::white), 6));
}

TEST_F(RecordingWaveformViewTest, NoBarsOrNoRoomDrawsNothingAndNeverFails) {
    AudioLevelMonitor monitor;
    // The first pair has no bars. The second has 120 in a width of 100, where the gaps alone need
    // 238 and the bar width becomes 0.
    for (auto [count, width] : {std::pair{0, 100}, std::pair{120, 100}}) {
        test::RenderHost host(QSize(120, 40), QColor(Qt::white));
        auto* view = new RecordingWaveformView(true, monitor, count, &host);
        view->setGeometry(10, 0, width, 40);
        // The monitor is shared by both passes, so each needs a level that differs from the last:
        // 0.1 first, then 0.7.
        monitor.setLevel(static_cast<float>(count) / 200.0f + 0.1f);
        settle(*view);
        const QImage image = test::grabWithHost(&host);
        EXPECT_EQ(test::countInk(image, image.rect(), Qt::white, 2), 0);
    }
}

}  // namespace
}  // namespace tandro
