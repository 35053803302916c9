/*
 * Checks the app icon twice: first the computed geometry as numbers, then the drawn picture by
 * sampling single pixels. The sample points in the second test follow from the rectangles in the
 * first, so a change of proportions needs both updated.
 */
#include "app/app_icon.h"

#include "tests/app/app_test_support.h"

#include <gtest/gtest.h>

namespace tandro {
namespace {

void expectRect(const QRectF& actual, qreal x, qreal y, qreal w, qreal h, const char* what) {
    EXPECT_NEAR(actual.x(), x, 1e-9) << what;
    EXPECT_NEAR(actual.y(), y, 1e-9) << what;
    EXPECT_NEAR(actual.width(), w, 1e-9) << what;
    EXPECT_NEAR(actual.height(), h, 1e-9) << what;
}

TEST(AppIconTest, GeometryAt512) {
    // The measures are fixed fractions of the size, for example 61.44 / 512 = 0.12 for the first
    // bar's left edge. The layout is mirrored: the last bar ends at 414.72 + 35.84 = 450.56, which
    // leaves the same 61.44 on the right.
    const AppIcon::Geometry g = AppIcon::geometry(512);
    expectRect(g.background, 0, 0, 512, 512, "background");
    EXPECT_NEAR(g.backgroundRadius, 112.64, 1e-9);
    expectRect(g.bars[0], 61.44, 168.96, 35.84, 174.08, "left short bar");
    expectRect(g.bars[1], 133.12, 107.52, 35.84, 296.96, "left tall bar");
    expectRect(g.dot, 204.8, 204.8, 102.4, 102.4, "dot");
    expectRect(g.bars[2], 343.04, 107.52, 35.84, 296.96, "right tall bar");
    expectRect(g.bars[3], 414.72, 168.96, 35.84, 174.08, "right short bar");
    EXPECT_NEAR(g.barRadius, 17.92, 1e-9);
    EXPECT_NEAR(g.glowBlur, 25.6, 1e-9);
    // Every measure scales with the size.
    const AppIcon::Geometry half = AppIcon::geometry(256);
    EXPECT_NEAR(half.bars[1].x(), 133.12 / 2, 1e-9);
    EXPECT_NEAR(half.dot.width(), 51.2, 1e-9);
}

TEST(AppIconTest, DrawnAt512) {
    test::qtApp();
    const QImage icon = makeAppIcon(512);
    test::saveRender(icon, QStringLiteral("app-icon-512"));
    ASSERT_EQ(icon.size(), QSize(512, 512));
    // Samples lie well inside a shape or clear of it, away from blended edge pixels. The left
    // short bar spans x 61.44 to 97.28, so 79 is near its middle, and its top is at 168.96, so y
    // 160 is still background.
    auto at = [&](int x, int y) { return icon.pixelColor(x, y); };
    EXPECT_EQ(at(0, 0).alpha(), 0) << "the rounded corner is transparent";
    EXPECT_EQ(at(256, 20), AppIcon::backgroundColor()) << "the background reaches the edges";
    EXPECT_EQ(at(79, 256), AppIcon::barColor()) << "left short bar";
    EXPECT_EQ(at(151, 120), AppIcon::barColor()) << "left tall bar near its top";
    EXPECT_EQ(at(79, 160), AppIcon::backgroundColor()) << "above the short bar";
    EXPECT_EQ(at(256, 256), AppIcon::dotColor()) << "dot";
    EXPECT_EQ(at(432, 256), AppIcon::barColor()) << "right short bar";
    // The glow tints the background just outside the dot, but not beyond its blur.
    const QColor glow = at(256, 204 - 8);
    EXPECT_GT(glow.red(), AppIcon::backgroundColor().red() + 20);
    EXPECT_EQ(at(256, 204 - 40), AppIcon::backgroundColor());
    // No shadow on the bars: the background right of a tall bar is untouched.
    EXPECT_EQ(at(175, 110), AppIcon::backgroundColor());
}

}  // namespace
}  // namespace tandro
