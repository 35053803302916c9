/*
 * Checks how the three button variants look, measure and react to being pressed.
 * ButtonStyle::apply() is called on an ordinary QPushButton, and afterwards the static scaleOf()
 * and pressedAmount() report its state for that widget. A press or release starts an animation
 * found among the button's children; the tests jump it to its end instead of waiting, then read
 * the state or grab the host. Expected sizes are computed from font metrics plus padding, so they
 * hold for whichever font is installed.
 */
#include "core/design/button_style.h"

#include "core/design/design_easing.h"
#include "core/design/design_fonts.h"
#include "render_support.h"
#include "tests/support/qt_test_app.h"

#include <QFontMetricsF>
#include <QPushButton>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace tandro {
namespace {

using test::pixelNear;
using Variant = ButtonStyle::Variant;

class ButtonStyleTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        AppearanceCenter::shared().setAppearance(Appearance::light);
    }
    // The shared appearance outlives the fixture, and the secondary test ends in dark, so light is
    // restored for whatever runs next.
    void TearDown() override { AppearanceCenter::shared().setAppearance(Appearance::light); }
    // Runs the press animation to its end.
    static void settle(QPushButton* button) {
        // Call this after a press or release. Setting the current time to the full duration
        // applies the end value at once, with no need to run the event loop. A failed ASSERT here
        // leaves this helper, not the calling test.
        auto* animation = button->findChild<QVariantAnimation*>();
        ASSERT_NE(animation, nullptr);
        animation->setCurrentTime(animation->duration());
    }
};

TEST_F(ButtonStyleTest, PrimaryIsAnAccentRoundedBodyWithAWhiteLabelThatShrinksWhilePressed) {
    test::RenderHost host(QSize(200, 60));
    auto* button = new QPushButton("Start Recording", &host);
    ButtonStyle::apply(button, Variant::primary);
    button->move(10, 10);
    button->resize(button->sizeHint());
    host.show();

    const QFontMetricsF metrics(DesignFonts::system(13, QFont::DemiBold));
    // 24 is the padding of 12 on the left and right, and the 12 below is 6 above and below. One
    // pixel of slack covers rounding to whole widget sizes.
    EXPECT_NEAR(button->width(), metrics.horizontalAdvance("Start Recording") + 24, 1.0);
    EXPECT_NEAR(button->height(), metrics.height() + 12, 1.0);

    const QColor window("#F5F4F1");
    const QColor accent("#3F7C8C");
    QImage image = test::grabWithHost(&host);
    test::saveRender(image, "primary-button");
    const QRect box = button->geometry();
    EXPECT_TRUE(pixelNear(image, box.left() + 1, box.center().y(), accent));
    EXPECT_TRUE(pixelNear(image, box.center().x(), box.top(), accent));
    EXPECT_TRUE(pixelNear(image, box.left(), box.top(), window, 6));  // radius-8 corner
    // The box is cropped by the padding so that just the label area is searched for white.
    EXPECT_GT(test::countNear(image, box.adjusted(12, 6, -12, -6), Qt::white, 20), 20);
    // No dark text pixels may appear, which shows the label does not fall back to the ordinary
    // text colour.
    EXPECT_EQ(test::countNear(image, box, QColor("#1B1C1F"), 20), 0);

    QTest::mousePress(button, Qt::LeftButton);
    settle(button);
    EXPECT_DOUBLE_EQ(ButtonStyle::scaleOf(button), 0.98);
    image = test::grabWithHost(&host);
    test::saveRender(image, "primary-button-pressed");
    // 98 % about the centre: the outermost column is no longer painted.
    EXPECT_TRUE(pixelNear(image, box.left(), box.center().y(), window, 6));
    // A body 120 wide loses 1.2 pixels on each side at 98 %, so the first column is bare while the
    // fourth is still accent.
    EXPECT_TRUE(pixelNear(image, box.left() + 3, box.center().y(), accent));
}

TEST_F(ButtonStyleTest, SecondaryIsAnOutlinedRaisedBodyInBothAppearances) {
    const struct {
        Appearance appearance;
        const char* name;
        QColor window, raised, border, text;
    } cases[] = {
        {Appearance::light, "secondary-button-light", QColor("#F5F4F1"), QColor("#FFFFFF"), QColor("#E6E5E1"),
         QColor("#1B1C1F")},
        {Appearance::dark, "secondary-button-dark", QColor(), QColor("#232426"), QColor("#33343A"),
         QColor("#ECEDEE")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the host and button are created, so both are built under the appearance being
        // checked.
        AppearanceCenter::shared().setAppearance(c.appearance);
        // Mid-grey is far from the body and border colours of both appearances, so a probe cannot
        // mistake the background for the button.
        test::RenderHost host(QSize(200, 60), QColor("#808080"));
        auto* button = new QPushButton("Share", &host);
        ButtonStyle::apply(button, Variant::secondary);
        button->move(10, 10);
        button->resize(button->sizeHint());
        host.show();

        const QFontMetricsF metrics(DesignFonts::system(13, QFont::Medium));
        EXPECT_NEAR(button->width(), metrics.horizontalAdvance("Share") + 24, 1.0);
        EXPECT_NEAR(button->height(), metrics.height() + 12, 1.0);

        const QImage image = test::grabWithHost(&host);
        test::saveRender(image, c.name);
        const QRect box = button->geometry();
        EXPECT_TRUE(pixelNear(image, box.left(), box.center().y(), c.border, 12));  // outline inside the edge
        EXPECT_TRUE(pixelNear(image, box.center().x(), box.top(), c.border, 12));
        // Four pixels in is past the outline and still inside the padding of 12, so neither border
        // nor label can be hit.
        EXPECT_TRUE(pixelNear(image, box.left() + 4, box.center().y(), c.raised));
        EXPECT_TRUE(pixelNear(image, box.left(), box.top(), QColor("#808080"), 12));  // radius-8 corner
        EXPECT_GT(test::countNear(image, box.adjusted(12, 6, -12, -6), c.text, 40), 10);
    }
}

TEST_F(ButtonStyleTest, GhostShowsOnlyItsLabelAtRestAndAFillBodyWhilePressed) {
    const QColor window("#F5F4F1");
    // A grab holds colours that are already blended, so the expected body is the fill composited
    // over the window colour.
    const QColor fill = test::over(Palette::fill().resolve(Appearance::light), window);
    test::RenderHost host(QSize(200, 60));
    auto* button = new QPushButton("Sign Out", &host);
    ButtonStyle::apply(button, Variant::ghost);
    button->move(10, 10);
    button->resize(button->sizeHint());
    host.show();

    const QFontMetricsF metrics(DesignFonts::system(13, QFont::Medium));
    // A ghost button has 10 on each side, 2 less than the other variants, with the same vertical
    // padding.
    EXPECT_NEAR(button->width(), metrics.horizontalAdvance("Sign Out") + 20, 1.0);
    EXPECT_NEAR(button->height(), metrics.height() + 12, 1.0);

    const QRect box = button->geometry();
    QImage image = test::grabWithHost(&host);
    // The same point is probed again after the press; here the window must show through because no
    // body is drawn at rest.
    EXPECT_TRUE(pixelNear(image, box.left() + 2, box.center().y(), window));
    EXPECT_GT(test::countNear(image, box, QColor("#1B1C1F"), 40), 10);

    QTest::mousePress(button, Qt::LeftButton);
    settle(button);
    // The press shows in pressedAmount() because the scale stays at 1.0 for this variant.
    EXPECT_DOUBLE_EQ(ButtonStyle::pressedAmount(button), 1.0);
    EXPECT_DOUBLE_EQ(ButtonStyle::scaleOf(button), 1.0);  // a ghost button keeps its size
    image = test::grabWithHost(&host);
    test::saveRender(image, "ghost-button-pressed");
    EXPECT_TRUE(pixelNear(image, box.left() + 2, box.center().y(), fill));
    EXPECT_TRUE(pixelNear(image, box.left(), box.top(), window, 6));  // radius-8 corner
}

TEST_F(ButtonStyleTest, GhostLabelTurnsRedWhenDestructiveAndFadesWhenDisabled) {
    const QColor window("#F5F4F1");
    const QColor ink("#1B1C1F");
    const QColor red = Palette::red().resolve(Appearance::light);
    QColor faded = ink;
    // At 40 % over the window the red channel becomes 0.4 × 27 + 0.6 × 245, about 158, far lighter
    // than the ink.
    faded.setAlphaF(0.4f);
    const struct {
        const char* name;
        bool destructive;
        bool enabled;
        QColor expected;
    } cases[] = {
        {"plain", false, true, ink},
        {"destructive", true, true, red},
        {"disabled", false, false, test::over(faded, window)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::RenderHost host(QSize(200, 60));
        auto* button = new QPushButton("Delete All", &host);
        // apply() returns the style object, so the destructive flag can be set in the same
        // expression.
        ButtonStyle::apply(button, Variant::ghost)->setDestructive(c.destructive);
        button->setEnabled(c.enabled);
        button->move(10, 10);
        button->resize(button->sizeHint());
        host.show();
        const QImage image = test::grabWithHost(&host);
        // The strokes' cores reach the label's colour and never the full ink of
        // the other labels (edges blend towards the window, so only those count).
        EXPECT_GT(test::countNear(image, button->geometry(), c.expected, 24), 10);
        for (const auto& other : cases) {
            // The disabled colour is never looked for in the other labels, since their soft edges
            // pass through similar blends. The tolerance is 8 here against 24 above, so that a
            // near shade is not counted as a foreign label colour.
            if (other.enabled && other.expected != c.expected) {
                EXPECT_EQ(test::countNear(image, button->geometry(), other.expected, 8), 0) << other.name;
            }
        }
    }
}

TEST_F(ButtonStyleTest, EveryVariantEasesToItsPressedValueAndBackOnRelease) {
    const struct {
        Variant variant;
        // Each row names the function that changes for its variant: the two with a body at rest
        // shrink, while the ghost fills in. Reading scaleOf() for the ghost would show 1.0
        // throughout and prove nothing.
        qreal (*value)(const QWidget*);
        qreal rest, pressed;
    } cases[] = {
        {Variant::primary, &ButtonStyle::scaleOf, 1.0, 0.98},
        {Variant::secondary, &ButtonStyle::scaleOf, 1.0, 0.98},
        {Variant::ghost, &ButtonStyle::pressedAmount, 0.0, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.variant));
        QPushButton button("Cancel");
        EXPECT_EQ(ButtonStyle::apply(&button, c.variant)->variant(), c.variant);
        button.resize(button.sizeHint());
        button.show();
        EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
        EXPECT_DOUBLE_EQ(c.value(&button), c.rest);
        QTest::mousePress(&button, Qt::LeftButton);
        // Looked up after the press and kept, so that the release can be checked on the same
        // animation object.
        auto* animation = button.findChild<QVariantAnimation*>();
        ASSERT_NE(animation, nullptr);
        EXPECT_EQ(animation->duration(), 60);
        EXPECT_EQ(animation->easingCurve(), DesignEasing::easeOut());
        settle(&button);
        EXPECT_DOUBLE_EQ(c.value(&button), c.pressed);
        QTest::mouseRelease(&button, Qt::LeftButton);
        // Must be checked before settle(): a running animation shows that the release eases back
        // instead of jumping to the rest value.
        EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
        settle(&button);
        EXPECT_DOUBLE_EQ(c.value(&button), c.rest);
    }
}

TEST_F(ButtonStyleTest, SizeFollowsANewLabel) {
    QPushButton button("Go");
    ButtonStyle::apply(&button, Variant::primary);
    // The hint is read before and after setText() with no second apply(), so the style has to pick
    // up the new label by itself.
    const int small = button.sizeHint().width();
    button.setText("Get started now");
    EXPECT_GT(button.sizeHint().width(), small);
}

}  // namespace
}  // namespace tandro
