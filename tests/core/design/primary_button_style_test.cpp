/*
 * Checks the primary button's size, painting and press feedback. Applying the style gives the
 * button a padded size, an accent body with a white label, and an animation that drives its scale
 * between 1 and 0.98. Mouse events start that animation, and the tests then jump it to its end so
 * that pictures and scales do not depend on timing.
 */
#include "core/design/primary_button_style.h"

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

class PrimaryButtonStyleTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        AppearanceCenter::shared().setAppearance(Appearance::light);
    }
    // Runs the press animation to its end.
    static void settle(QPushButton* button) {
        // A failed assertion leaves only this helper; the calling test carries on.
        auto* animation = button->findChild<QVariantAnimation*>();
        ASSERT_NE(animation, nullptr);
        animation->setCurrentTime(animation->duration());
    }
};

TEST_F(PrimaryButtonStyleTest, AccentRoundedBodyWithWhiteLabelThatShrinksWhilePressed) {
    test::RenderHost host(QSize(200, 60));
    auto* button = new QPushButton("Start Recording", &host);
    PrimaryButtonStyle::apply(button);
    button->move(10, 10);
    button->resize(button->sizeHint());
    host.show();

    const QFontMetricsF metrics(DesignFonts::system(13, QFont::DemiBold));
    // The padding is 12 at each side of the label and 6 above and below it.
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
    // Taking the padding off leaves the label's box, so the white counted there is text.
    EXPECT_GT(test::countNear(image, box.adjusted(12, 6, -12, -6), Qt::white, 20), 20);
    // The window's dark text colour must not appear, which shows the label is not drawn in it.
    EXPECT_EQ(test::countNear(image, box, QColor("#1B1C1F"), 20), 0);

    QTest::mousePress(button, Qt::LeftButton);
    auto* animation = button->findChild<QVariantAnimation*>();
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->duration(), 60);
    EXPECT_EQ(animation->easingCurve(), DesignEasing::easeOut());
    settle(button);
    EXPECT_DOUBLE_EQ(PrimaryButtonStyle::scaleOf(button), 0.98);
    image = test::grabWithHost(&host);
    test::saveRender(image, "primary-button-pressed");
    // 98 % about the centre: the outermost column is no longer painted.
    EXPECT_TRUE(pixelNear(image, box.left(), box.center().y(), window, 6));
    // Scaling takes 1 % of the width off each side. A body 130 wide loses 1.3 pixels there, so
    // column 0 shows the window and column 3 is still accent.
    EXPECT_TRUE(pixelNear(image, box.left() + 3, box.center().y(), accent));

    QTest::mouseRelease(button, Qt::LeftButton);
    // The pointer found at the press is used again, so the release has to run the same animation
    // object.
    EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
    settle(button);
    EXPECT_DOUBLE_EQ(PrimaryButtonStyle::scaleOf(button), 1.0);
}

TEST_F(PrimaryButtonStyleTest, SizeFollowsANewLabel) {
    QPushButton button("Go");
    PrimaryButtonStyle::apply(&button);
    const int small = button.sizeHint().width();
    button.setText("Get started now");
    // The style is applied once, before the text changes, so the size hint must be worked out from
    // the current label.
    EXPECT_GT(button.sizeHint().width(), small);
}

}  // namespace
}  // namespace tandro
