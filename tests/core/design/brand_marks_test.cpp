/*
 * Checks the glyph, the wordmark and the lockup that joins them, first as numbers and then as
 * pixels. Each view has a static geometry() that returns its layout for a given size; the tests
 * verify the proportions there and reuse the same rectangles to decide where to probe the rendered
 * image. Views sit at a fixed margin inside a host, so that margin is added to each local
 * coordinate before a pixel is read. The appearance is shared state and is set before the views
 * that depend on it are built.
 */
#include "core/design/tandro_glyph_view.h"
#include "core/design/tandro_lockup_view.h"
#include "core/design/tandro_wordmark_view.h"

#include "render_support.h"
#include "tests/support/qt_test_app.h"

#include <gtest/gtest.h>

namespace tandro {
namespace {

using test::pixelNear;

class BrandMarksTest : public ::testing::Test {
protected:
    void SetUp() override { test::qtApp(); }
    test::LightAppearanceGuard guard_;
};

TEST_F(BrandMarksTest, GlyphProportionsFollowItsSize) {
    struct Case {
        qreal size;
        qreal radius;
    };
    // The expected radii equal 0.26 × size rounded to a whole number: 18 gives 4.68 and so 5, and
    // 2 gives 0.52 and so 1.
    for (Case c : {Case{100, 26}, Case{18, 5}, Case{50, 13}, Case{2, 1}}) {
        SCOPED_TRACE(c.size);
        const auto g = TandroGlyphView::geometry(c.size);
        const qreal s = c.size;
        EXPECT_DOUBLE_EQ(g.cornerRadius, c.radius);
        EXPECT_NEAR(g.dot.width(), 0.2 * s, 1e-9);
        EXPECT_NEAR(g.glowRadius, 0.04 * s, 1e-9);
        // Heights as fractions of the size, from left to right: the outer bars are shorter than
        // the two beside the dot.
        const qreal heights[] = {0.34, 0.58, 0.58, 0.34};
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(g.bars[i].width(), 0.07 * s, 1e-9);
            EXPECT_NEAR(g.bars[i].height(), heights[i] * s, 1e-9);
            EXPECT_NEAR(g.bars[i].center().y(), s / 2, 1e-9);
        }
        // Elements 0.07 × s apart, the mark 0.76 × s wide and centred.
        EXPECT_NEAR(g.bars[1].left() - g.bars[0].right(), 0.07 * s, 1e-9);
        EXPECT_NEAR(g.dot.left() - g.bars[1].right(), 0.07 * s, 1e-9);
        EXPECT_NEAR(g.bars[2].left() - g.dot.right(), 0.07 * s, 1e-9);
        // Four bars and four gaps of 0.07 make 0.56, and the dot adds 0.2, giving 0.76. Centring
        // leaves (1 − 0.76) / 2 = 0.12 on each side.
        EXPECT_NEAR(g.bars[3].right() - g.bars[0].left(), 0.76 * s, 1e-9);
        EXPECT_NEAR(g.bars[0].left(), 0.12 * s, 1e-9);
        EXPECT_NEAR(g.dot.center().x(), s / 2, 1e-9);
    }
}

TEST_F(BrandMarksTest, GlyphRendersTileBarsAndRedDotInBothAppearances) {
    for (int size : {100, 18}) {
        for (Appearance appearance : {Appearance::light, Appearance::dark}) {
            SCOPED_TRACE(size);
            AppearanceCenter::shared().setAppearance(appearance);
            // The host leaves 10 pixels of white around the tile, so a cut corner shows white
            // where the tile would be dark.
            test::RenderHost host(QSize(size + 20, size + 20), QColor(Qt::white));
            auto* glyph = new TandroGlyphView(size, &host);
            glyph->move(10, 10);
            EXPECT_EQ(glyph->size(), QSize(size, size));
            const QImage image = test::grabWithHost(&host);
            const bool dark = appearance == Appearance::dark;
            test::saveRender(image, QString("glyph-%1-%2").arg(size).arg(dark ? "dark" : "light"));

            const auto g = TandroGlyphView::geometry(size);
            const QPoint o(10, 10);
            // The tile keeps its fixed colour in both appearances; the corner is cut.
            EXPECT_TRUE(pixelNear(image, o.x() + size / 2, o.y() + 1, QColor("#1B1C1F")));
            EXPECT_TRUE(pixelNear(image, o.x() + 1, o.y() + size / 2, QColor("#1B1C1F")));
            EXPECT_TRUE(pixelNear(image, o.x(), o.y(), Qt::white, 6));
            // Bars white, dot in the palette's red of the appearance.
            for (const QRectF& bar : g.bars) {
                // A bar is 0.07 × 18 = 1.26 wide in the small glyph and 7 in the large one, so
                // bars are probed at size 100 alone.
                if (bar.width() < 3) continue;  // too thin for a solid pixel at small sizes
                EXPECT_TRUE(pixelNear(image, o.x() + int(bar.center().x()), o.y() + int(bar.center().y()), Qt::white));
            }
            const QColor red(dark ? "#FF6961" : "#E5443B");
            EXPECT_TRUE(pixelNear(image, o.x() + int(g.dot.center().x()), o.y() + int(g.dot.center().y()), red, 4));
            if (size == 100) {
                // At radius 26 the corner curve has cleared (8, 8) but not (3, 3)... and the
                // straight edge starts well before 26 × 1.53 from the corner ends.
                EXPECT_TRUE(pixelNear(image, o.x() + 3, o.y() + 3, Qt::white, 6));
                EXPECT_TRUE(pixelNear(image, o.x() + 12, o.y() + 12, QColor("#1B1C1F")));
                // 26 × 1.53 is 39.78, so column 41 already lies on the straight part of the top
                // edge, where the tile fills the very first row.
                EXPECT_TRUE(pixelNear(image, o.x() + 41, o.y(), QColor("#1B1C1F"), 6));
                // The glow reddens the tile just outside the dot.
                const QColor beside = image.pixelColor(o.x() + int(g.dot.right()) + 1, o.y() + 50);
                // The bare tile has red 27 and green 28, so a lead of more than 40 cannot come
                // from the tile colour alone.
                EXPECT_GT(beside.red(), beside.green() + 40);
            }
        }
    }
}

TEST_F(BrandMarksTest, WordmarkSpellsTheNameWithTwoRedDots) {
    for (qreal fontSize : {28.0, 14.0}) {
        SCOPED_TRACE(fontSize);
        const auto g = TandroWordmarkView::geometry(fontSize);
        // The name is split so that the two letters carrying a dot have runs of their own. The
        // first run is \"tand\", and dot i belongs to run i + 1.
        EXPECT_EQ(g.texts[0] + g.texts[1] + g.texts[2], "tandro");
        EXPECT_EQ(g.texts[1], "r");
        EXPECT_EQ(g.texts[2], "o");
        // Each run starts exactly where the previous one ends, so the split leaves no gap or
        // overlap in the word.
        EXPECT_DOUBLE_EQ(g.runs[1].left(), g.runs[0].right());
        EXPECT_DOUBLE_EQ(g.runs[2].left(), g.runs[1].right());
        for (int i = 0; i < 2; ++i) {
            // A font size of 28 gives a dot 3.64 wide and 14 gives 1.82, which is why the pixel
            // check below loosens its tolerance for the smaller one.
            EXPECT_NEAR(g.dots[i].width(), 0.13 * fontSize, 1e-9);
            EXPECT_NEAR(g.dots[i].center().x(), g.runs[i + 1].center().x(), 1e-9);
            EXPECT_NEAR(g.dots[i].center().y(), g.runs[i + 1].center().y(), 1e-9);
        }
        const QFont font = TandroWordmarkView::font(fontSize);
        EXPECT_EQ(font.weight(), QFont::DemiBold);
        // At 28 the spacing is −0.7 and at 14 it is −0.35. Neither is a multiple of 1/64, so an
        // exact comparison could fail.
        EXPECT_NEAR(font.letterSpacing(), -0.025 * fontSize, 1.0 / 64);  // fonts keep 1/64 pixel steps

        test::RenderHost host(g.size.toSize() + QSize(20, 20));
        auto* mark = new TandroWordmarkView(fontSize, &host);
        mark->move(10, 10);
        mark->resize(mark->sizeHint());
        const QImage image = test::grabWithHost(&host);
        test::saveRender(image, QString("wordmark-%1").arg(fontSize));
        for (const QRectF& dot : g.dots) {
            // A dot under 2 pixels across blends with the letter beneath it.
            const int tolerance = fontSize < 20 ? 16 : 6;
            EXPECT_TRUE(pixelNear(image, 10 + int(dot.center().x()), 10 + int(dot.center().y()), QColor("#E5443B"),
                                  tolerance));
        }
        // The lettering is in the primary text colour.
        EXPECT_GT(test::countNear(image, QRect(10, 10, int(g.runs[0].width()), int(g.size.height())),
                                  QColor("#1B1C1F"), 8),
                  10);
    }
}

TEST_F(BrandMarksTest, LockupPutsAThirdOfTheGlyphBetweenSymbolAndName) {
    const auto g = TandroLockupView::geometry(20, 15);
    // The gap is 0.32 of the glyph size: 0.32 × 20 = 6.4.
    EXPECT_NEAR(g.wordmark.left() - g.glyph.right(), 6.4, 1e-9);
    EXPECT_NEAR(g.glyph.center().y(), g.wordmark.center().y(), 1e-9);

    for (auto [glyph, font] : {std::pair{20.0, 15.0}, std::pair{44.0, 30.0}}) {
        for (Appearance appearance : {Appearance::light, Appearance::dark}) {
            AppearanceCenter::shared().setAppearance(appearance);
            // This parentless lockup is built just to learn its size hint, from which the host
            // gets room for a margin of 12 on each side.
            TandroLockupView probe(glyph, font);
            test::RenderHost host(probe.sizeHint() + QSize(24, 24));
            auto* lockup = new TandroLockupView(glyph, font, &host);
            lockup->move(12, 12);
            lockup->resize(lockup->sizeHint());
            const QImage image = test::grabWithHost(&host);
            test::saveRender(image, QString("lockup-%1-%2").arg(glyph).arg(appearance == Appearance::dark ? "dark" : "light"));
            const auto geometry = TandroLockupView::geometry(glyph, font);
            // One row below the tile's top edge, at its centre, is well above the dot, which
            // starts 0.4 of the size down, so the tile colour is expected.
            EXPECT_TRUE(pixelNear(image, 12 + int(geometry.glyph.center().x()), 12 + int(geometry.glyph.top()) + 1,
                                  QColor("#1B1C1F"), 6));
            // The name is drawn in the primary text colour of the appearance.
            const QColor text(appearance == Appearance::dark ? "#ECEDEE" : "#1B1C1F");
            // geometry() is relative to the lockup, hence the shift by its position in the host.
            EXPECT_GT(test::countNear(image, geometry.wordmark.toRect().translated(12, 12), text, 10), 5);
        }
    }
}

}  // namespace
}  // namespace tandro
