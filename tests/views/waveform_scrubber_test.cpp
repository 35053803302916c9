/*
 * Checks the scrubber in two layers: the static helpers that turn fractions, positions and bar
 * heights into labels and rectangles are run over tables of numbers, and the widget itself is
 * driven with mouse events and rendered to an image. The widget tests call test::qtApp() before
 * creating a widget and fix the light appearance, because rendered pixels are compared with the
 * accent colour resolved for that appearance.
 */
#include "views/waveform_scrubber.h"

#include "core/design/appearance_center.h"
#include "core/design/palette.h"
#include "tests/views/view_test_support.h"

#include <QTest>

#include <gtest/gtest.h>

namespace tandro {
namespace {

TEST(WaveformScrubberLogicTest, HoverLabelIsTwoDigitMinutesOfTheTruncatedTime) {
    // Half of 95 seconds is 47.5, cut down to 47. Minutes run on past an hour, so 3725 seconds
    // read 62:05, and a zero duration still gives a label.
    const struct {
        double fraction, duration;
        const char* label;
    } cases[] = {
        {0.5, 95, "00:47"}, {1.0, 3725, "62:05"}, {0, 95, "00:00"}, {0.999, 60, "00:59"}, {0.5, 0, "00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WaveformScrubber::hoverLabel(c.fraction, c.duration), QString::fromLatin1(c.label))
            << c.fraction << " of " << c.duration;
    }
}

TEST(WaveformScrubberLogicTest, ABarIsPlayedOnlyOnceTheProgressPassesIt) {
    // A bar counts as played when its index is below progress times 120: 0.5 gives 60, so 59 is
    // the last one, and 0.001 gives 0.12, which already covers bar 0. Progress above 1 plays no
    // more than all 120.
    const struct {
        double progress;
        int lastPlayed;  // -1: none
    } cases[] = {{0.0, -1}, {0.5, 59}, {0.001, 0}, {1.0, 119}, {1.2, 119}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.progress);
        for (int k = 0; k < 120; ++k) EXPECT_EQ(WaveformScrubber::isBarPlayed(k, c.progress, 120), k <= c.lastPlayed) << k;
    }
}

TEST(WaveformScrubberLogicTest, BarsAndGapsFillTheWidthWithAMinimumHeight) {
    const QSizeF size(598, 96);  // 120 bars of 3 and 119 gaps of 2
    std::vector<double> heights(120, 1.0);
    heights[1] = 0.0;
    heights[2] = 0.5;
    const QRectF first = WaveformScrubber::barRect(0, size, heights, 120);
    EXPECT_DOUBLE_EQ(first.x(), 0);
    EXPECT_DOUBLE_EQ(first.width(), 3);
    EXPECT_DOUBLE_EQ(first.height(), 96 * 0.85);
    EXPECT_DOUBLE_EQ(first.center().y(), 48);
    // The full height is 96 * 0.85 = 81.6, so half volume gives 40.8, while silence would give 0
    // and is raised to 4.
    EXPECT_DOUBLE_EQ(WaveformScrubber::barRect(1, size, heights, 120).height(), 4);  // silent bar
    EXPECT_DOUBLE_EQ(WaveformScrubber::barRect(2, size, heights, 120).height(), 96 * 0.85 * 0.5);
    EXPECT_DOUBLE_EQ(WaveformScrubber::barRect(119, size, heights, 120).right(), 598);
    // A list shorter than the bars is never read past its end.
    EXPECT_DOUBLE_EQ(WaveformScrubber::barRect(119, size, std::vector<double>(60, 1.0), 120).height(), 4);
}

TEST(WaveformScrubberLogicTest, FractionsAndTheLabelStayInsideTheControl) {
    // Positions are clamped to 0..400 before dividing, and the label's centre stays 20 away from
    // both edges: x 395 is fraction 0.9875, but its label stops at 380.
    const struct {
        qreal x;
        double fraction;
        qreal labelX;
    } cases[] = {{-30, 0.0, 20}, {0, 0.0, 20}, {100, 0.25, 100}, {395, 0.9875, 380}, {520, 1.0, 380}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_DOUBLE_EQ(WaveformScrubber::fractionAt(c.x, 400), c.fraction);
        EXPECT_DOUBLE_EQ(WaveformScrubber::hoverLabelCenterX(c.fraction, 400), c.labelX);
    }
}

TEST(WaveformScrubberWidgetTest, ClickAndDragSeekContinuouslyAndClampAtTheEdges) {
    test::qtApp();
    AppearanceCenter::shared().setAppearance(Appearance::light);
    std::vector<double> seeks;
    WaveformScrubber scrubber(0.25, 95, std::vector<double>(120, 0.5), [&](double f) { seeks.push_back(f); });
    // The widget is wider than its control by the overhang on both sides, so mouse positions sent
    // to it are shifted by kOverhang.
    scrubber.resize(598 + 2 * WaveformScrubber::kOverhang, 200);
    scrubber.show();
    EXPECT_EQ(scrubber.controlSize(), QSizeF(598, 96));

    // 299 of 598 is the middle; the tolerance of 0.002 is a little more than one pixel (1/598).
    QTest::mousePress(&scrubber, Qt::LeftButton, {}, QPoint(299 + WaveformScrubber::kOverhang, 50));
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_NEAR(seeks.back(), 0.5, 0.002);
    EXPECT_TRUE(scrubber.hoverProgress().has_value());
    QTest::mouseMove(&scrubber, QPoint(-40, 50));
    EXPECT_DOUBLE_EQ(seeks.back(), 0.0);
    QTest::mouseMove(&scrubber, QPoint(900, 50));
    EXPECT_DOUBLE_EQ(seeks.back(), 1.0);
    QTest::mouseRelease(&scrubber, Qt::LeftButton, {}, QPoint(900, 50));
    // One seek from the press and one from each move; the release adds none.
    EXPECT_EQ(seeks.size(), 3u);
    EXPECT_FALSE(scrubber.hoverProgress().has_value());  // a drag's end clears the hover

    // handleHover takes control coordinates without the overhang: 149.5 / 598 = 0.25.
    scrubber.handleHover(QPointF(149.5, 10));
    EXPECT_DOUBLE_EQ(*scrubber.hoverProgress(), 0.25);
    const QImage image = test::render(&scrubber, "waveform-scrubber-hover");
    scrubber.handleHover(std::nullopt);
    EXPECT_FALSE(scrubber.hoverProgress().has_value());
    EXPECT_EQ(seeks.size(), 3u);  // hovering never seeks

    // Bar 0 is played (accent), the last bar is not.
    const QColor accent = Palette::accent().resolve(Appearance::light);
    // Column 1 lies inside bar 0 (0 to 3) and column 596 inside the last bar (595 to 598).
    const int o = WaveformScrubber::kOverhang;
    const QColor at0 = image.pixelColor(o + 1, 48);
    EXPECT_LT(std::abs(at0.red() - accent.red()) + std::abs(at0.blue() - accent.blue()), 20);
    const QColor atEnd = image.pixelColor(o + 596, 48);
    EXPECT_GT(std::abs(atEnd.red() - accent.red()) + std::abs(atEnd.blue() - accent.blue()), 60);
}

TEST(WaveformScrubberWidgetTest, NothingIsPlayedAtTheStart) {
    test::qtApp();
    AppearanceCenter::shared().setAppearance(Appearance::light);
    WaveformScrubber scrubber(0.0, 95, std::vector<double>(120, 1.0), nullptr);
    scrubber.resize(598 + 2 * WaveformScrubber::kOverhang, 96);
    const QImage image = test::render(&scrubber, "waveform-scrubber-start");
    const QColor accent = Palette::accent().resolve(Appearance::light);
    // The first bar's top half is above the thumb: it must not be accent-coloured.
    const QColor bar0 = image.pixelColor(WaveformScrubber::kOverhang + 1, 20);
    EXPECT_GT(std::abs(bar0.red() - accent.red()) + std::abs(bar0.blue() - accent.blue()), 60);
}

}  // namespace
}  // namespace tandro
