/*
 * Checks the two calculations behind the waveform without any widget. LevelHistory turns published
 * levels and changes of the active flag into a fixed row of values, with the newest at the right.
 * WaveformBarLayout turns such a row and a size into rectangles and opacities. The history part
 * replays scripted steps and compares the resulting row, while the layout part compares
 * coordinates worked out by hand.
 */
#include "core/design/level_history.h"

#include "core/design/waveform_bar_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tandro {
namespace {

// One step of a scenario: a published level, or a change of the active flag.
struct Step {
    // An active step carries its flag in value, as 1 for on and 0 for off.
    enum Kind { level, active } kind;
    float value;
};
Step level(float v) { return {Step::level, v}; }
Step active(bool on) { return {Step::active, on ? 1.0f : 0.0f}; }

TEST(LevelHistoryTest, ShiftsOnlyOnNewLevelsWhileActive) {
    struct Case {
        std::string name;
        int barCount;
        bool startActive;
        // The level known before the history starts. A first observed level equal to it counts as
        // unchanged and shifts nothing.
        float alreadyPublished;
        std::vector<Step> steps;
        std::vector<float> expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Two rows need care. Levels seen while inactive are still remembered, so 0.6 during the pause
    // makes 0.6 after it no news. In the clamping row NaN enters as 0 and still shifts although
    // the entry before it is also 0, so newness is not judged by the stored entries.
    const Case cases[] = {
        {"starts as zeros", 4, true, 0.0f, {}, {0, 0, 0, 0}},
        {"new levels enter at the right", 4, true, 0.0f, {level(0.2f), level(0.5f), level(0.7f)}, {0, 0.2f, 0.5f, 0.7f}},
        {"a run of equal levels does not scroll", 4, true, 0.0f,
         {level(0.5f), level(0.5f), level(0.5f), level(0.6f)}, {0, 0, 0.5f, 0.6f}},
        {"the level published before the bars appeared is not taken in", 3, true, 0.4f,
         {level(0.4f), level(0.1f)}, {0, 0, 0.1f}},
        {"the oldest entry leaves first", 2, true, 0.0f, {level(0.1f), level(0.2f), level(0.3f)}, {0.2f, 0.3f}},
        {"inactive bars ignore levels", 3, false, 0.0f, {level(0.3f), level(0.9f)}, {0, 0, 0}},
        {"pausing flattens", 3, true, 0.0f, {level(0.3f), level(0.9f), active(false)}, {0, 0, 0}},
        {"resuming restarts from the right", 3, true, 0.0f,
         {level(0.3f), active(false), level(0.6f), active(true), level(0.8f)}, {0, 0, 0.8f}},
        {"a level unchanged across the pause is no new level", 3, true, 0.0f,
         {level(0.3f), active(false), level(0.6f), active(true), level(0.6f)}, {0, 0, 0}},
        {"becoming active resets nothing", 3, true, 0.0f, {level(0.3f), active(true)}, {0, 0, 0.3f}},
        {"levels are kept within 0...1", 3, true, 0.0f, {level(1.5f), level(-0.2f), level(nan)}, {1, 0, 0}},
        {"one bar", 1, true, 0.0f, {level(0.3f), level(0.4f)}, {0.4f}},
        {"no bars never shifts", 0, true, 0.0f, {level(0.3f), active(false), active(true), level(0.5f)}, {}},
        {"a negative count is no bars", -3, true, 0.0f, {level(0.3f)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LevelHistory history(c.barCount, c.startActive, c.alreadyPublished);
        for (const Step& step : c.steps) {
            if (step.kind == Step::level) history.observe(step.value);
            else history.setActive(step.value != 0.0f);
        }
        EXPECT_EQ(history.levels(), c.expected);
        // A negative count ends up as 0 bars, matching its empty expected row.
        EXPECT_EQ(history.barCount(), static_cast<int>(c.expected.size()));
    }
}

// The return value tells the caller whether a redraw is needed, so it follows the bars and not the
// flag.
TEST(LevelHistoryTest, ReportsWhetherTheBarsChanged) {
    LevelHistory history(3, true);
    EXPECT_TRUE(history.observe(0.5f));
    EXPECT_FALSE(history.observe(0.5f));
    EXPECT_FALSE(history.setActive(true));
    EXPECT_TRUE(history.setActive(false));
    EXPECT_FALSE(history.observe(0.7f));
    EXPECT_FALSE(history.setActive(true));  // nothing to redraw: still zeros
    // The flag really does go from on to off here, but the bars were already zeros, so the answer
    // is false.
    EXPECT_FALSE(history.setActive(false));
}

TEST(WaveformBarLayoutTest, BarsFillTheWidthTwoApartCentredVertically) {
    // 120 bars in 358 points: (358 − 238) / 120 = 1 wide, one every 3 points.
    std::vector<float> levels(120, 0.0f);
    levels[0] = 1.0f;
    levels[119] = 0.5f;
    const auto bars = WaveformBarLayout::bars(QSizeF(358, 40), levels);
    ASSERT_EQ(bars.size(), 120u);
    EXPECT_DOUBLE_EQ(bars[0].rect.left(), 0);
    EXPECT_DOUBLE_EQ(bars[1].rect.left(), 3);
    EXPECT_DOUBLE_EQ(bars[119].rect.right(), 358);
    for (const auto& bar : bars) EXPECT_DOUBLE_EQ(bar.rect.width(), 1);
    // Level 1: 85 % of the height at full opacity; level 0: 4 tall at 25 %.
    EXPECT_DOUBLE_EQ(bars[0].rect.height(), 34);
    // The bar is centred: (40 − 34) / 2 = 3 above it, and for the 4 tall bars (40 − 4) / 2 = 18.
    EXPECT_DOUBLE_EQ(bars[0].rect.top(), 3);
    EXPECT_DOUBLE_EQ(bars[0].opacity, 1.0);
    EXPECT_DOUBLE_EQ(bars[1].rect.height(), 4);
    EXPECT_DOUBLE_EQ(bars[1].rect.top(), 18);
    EXPECT_DOUBLE_EQ(bars[1].opacity, 0.25);
    EXPECT_DOUBLE_EQ(bars[119].rect.height(), 17);
    // Halfway between 0.25 and 1: 0.25 + 0.75 × 0.5 = 0.625. The height is likewise 0.85 × 40 ×
    // 0.5 = 17.
    EXPECT_DOUBLE_EQ(bars[119].opacity, 0.625);
}

TEST(WaveformBarLayoutTest, SizesFromTheFormulas) {
    struct Case {
        qreal width;
        int count;
        qreal barWidth;
    };
    // A single bar has no gaps and takes the full width. For 120 bars in 100 the gaps alone need
    // 238, so the negative result becomes 0, and a count of 0 gives 0 without a division.
    for (Case c : {Case{358, 120, 1}, Case{10, 1, 10}, Case{100, 120, 0}, Case{0, 1, 0}, Case{50, 0, 0}}) {
        SCOPED_TRACE(c.width);
        EXPECT_DOUBLE_EQ(WaveformBarLayout::barWidth(c.width, c.count), c.barWidth);
    }
    EXPECT_DOUBLE_EQ(WaveformBarLayout::barHeight(100, 0.02f), 4);      // minimum wins
    EXPECT_NEAR(WaveformBarLayout::barHeight(100, 0.5f), 42.5, 1e-6);
    EXPECT_TRUE(WaveformBarLayout::bars(QSizeF(100, 40), {}).empty());
}

}  // namespace
}  // namespace tandro
